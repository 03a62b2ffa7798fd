"""The driver says why the decision is unsafe: a message when the reason
changes, and through the wait after an unsafe spell (every light Ok, the
status Alert) the seconds left at every update, as indiserver logs the
driver's messages for its clients."""

import re
import unittest

from indi_harness import DriverCase, wait_until

PHASE_S = 30
DELAY_S = 8  # DelayAfterUnsafe, short enough to wait out here
WAIT_RE = re.compile(r"Unsafe since \d\d:\d\d:\d\d: waiting after an unsafe spell, (\d+) s left; "
                     r"safe again no sooner than \d\d:\d\d:\d\d \(DelayAfterUnsafe %d s\)" % DELAY_S)


class ReasonTest(DriverCase):
    CONF_EDITS = {"DelayAfterUnsafe": str(DELAY_S)}

    def test_reason_through_a_shower_and_the_wait(self):
        self.indi.wait_value("WEATHER_STATUS._STATE", lambda v: v == "Ok", PHASE_S, "status Ok")
        wait_until(lambda: "Safe: clear, dry, calm, dark" in self.indi.log(), 5, "the safe message")

        self.station.control("set rainfreq 1000")
        wait_until(lambda: re.search(r"Unsafe since \d\d:\d\d:\d\d: rain; safe again no sooner than "
                                     r"\d\d:\d\d:\d\d \(DelayAfterUnsafe %d s\)" % DELAY_S,
                                     self.indi.log()), PHASE_S, "the message naming the rain")
        # Once a reason, however long it lasts.
        self.assertEqual(self.indi.log().count(": rain; safe again"), 1)

        self.station.control("unset rainfreq")
        wait_until(lambda: WAIT_RE.search(self.indi.log()), PHASE_S, "the wait after the shower")
        s = self.indi.getprops("WEATHER_STATUS.*", "WEATHER_STATUS._STATE")
        lights = {k: v for k, v in s.items() if k.startswith("WEATHER_STATUS.WEATHER_")}
        self.assertEqual(s["WEATHER_STATUS._STATE"], "Alert", s)
        self.assertTrue(all(v == "Ok" for v in lights.values()), s)

        self.indi.wait_value("WEATHER_STATUS._STATE", lambda v: v == "Ok", DELAY_S + PHASE_S,
                             "status Ok after the wait")
        left = [int(m) for m in WAIT_RE.findall(self.indi.log())]
        # Updated every second (the period the harness sets), counting down.
        self.assertGreaterEqual(len(left), 2, left)
        self.assertEqual(left, sorted(left, reverse=True), left)
        self.assertTrue(all(0 <= n <= DELAY_S for n in left), left)
        wait_until(lambda: self.indi.log().count("Safe: clear") == 2, 5, "the safe message again")


if __name__ == "__main__":
    unittest.main()
