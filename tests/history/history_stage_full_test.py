"""plim-history in the live layout with the live directory's own file
system full (its logs, say): the minutes go to the database straight, none
lost, and to the stage again once there is room."""

import os
import time
import unittest

import history_crash_test as crash
import history_stage_crash_test as staged


class FullStageTest(staged.StagedCrashTest):
    # Only the test of this file.
    test_killed_again_and_again = None
    test_full_disk = None

    @unittest.skipIf(os.geteuid() != 0, "mounting a small file system needs root")
    def test_full_stage(self):
        self.small_disk(os.path.dirname(self.stage))
        began = self.start()
        crash.wait_until(lambda: crash.minutes_held(self.db), 30, "a first minute moved")
        filler = crash.fill(os.path.dirname(self.stage))
        crash.wait_until(lambda: "written to the database instead" in self.recorder.errors(), 20,
                         "the stage's refusal told")
        full_from = self.fake_now()
        time.sleep(6)  # two fake minutes and more
        full_to = self.fake_now()
        stored = {m["minute"] for m in crash.minutes_held(self.db)}
        # A minute that ended after the refusal was written while the stage
        # was full: straight to the database.
        self.assertTrue(any(m + 60 > full_from for m in stored),
                        "minutes stored while the stage was full: %r %r %r\n%s" % (
                            full_from, full_to, sorted(stored),  self.recorder.errors()))
        os.remove(filler)
        crash.wait_until(lambda: "staged again" in self.recorder.errors(), 20, "the minutes staged again")
        ended = self.fake_now()
        self.assertEqual(self.recorder.stop(), 0, self.recorder.errors())
        for p in self.databases(self.db):
            self.assertEqual(crash.integrity(p), [("ok",)], p)
        held = {m["minute"] for m in crash.minutes_held(self.db)}
        m = int(began) - int(began) % 60 + 60
        while m + 60 + crash.WRITE_SLACK <= ended:
            self.assertIn(m, held, "minute %d (stage full %d to %d)" % (m, full_from, full_to))
            m += 60



if __name__ == "__main__":
    unittest.main()
