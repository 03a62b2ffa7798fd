"""The crash tests of history_crash_test.py with the recorder in the live
layout, staging its minutes in the live directory and moving them to the
database every fake minute, so that kills fall before, during and after
moves: both databases pass their integrity check after every kill, the
minutes stored and staged together lose at most the minute in progress, no
change is written twice; with the disk under the database full the minutes
wait in the stage and are stored once there is room."""

import os
import unittest

import history_crash_test as crash


class StagedCrashTest(crash.CrashTest):
    LAYOUT = {"PLIM_LAYOUT": "live"}
    OPTIONS = ("--flush-minutes", "1")
    REFUSAL = "the minutes wait in the staging database"

    def setUp(self):
        super().setUp()
        os.makedirs(os.path.dirname(self.stage), exist_ok=True)

    def test_killed_again_and_again(self):
        super().test_killed_again_and_again()
        self.assertTrue(crash.minutes_held(self.db), "minutes moved to the database")

if __name__ == "__main__":
    unittest.main()
