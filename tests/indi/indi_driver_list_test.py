"""The driver's entry for KStars and indiserver lists it in a group that the
INDI driver list of the machine uses, the weather one, so KStars shows it
with the weather devices."""

import os
import unittest
import xml.etree.ElementTree as ET

SRC = os.path.abspath(os.environ.get("PLIM_SOURCE_DIR",
                                     os.path.join(os.path.dirname(__file__), "..", "..")))
ENTRY = os.path.join(SRC, "indi", "indi_plim_weather.xml")
DRIVERS = "/usr/share/indi/drivers.xml"


class DriverListTest(unittest.TestCase):
    def test_listed_with_the_weather_devices(self):
        groups = [g.get("group") for g in ET.parse(ENTRY).getroot().iter("devGroup")]
        self.assertEqual(groups, ["Weather"])
        devices = ET.parse(ENTRY).getroot().findall("./devGroup/device")
        self.assertEqual([d.find("driver").text for d in devices], ["indi_plim_weather"])

    @unittest.skipUnless(os.path.exists(DRIVERS), "no INDI driver list on this machine")
    def test_the_group_is_one_the_driver_list_knows(self):
        known = {g.get("group") for g in ET.parse(DRIVERS).getroot().iter("devGroup")}
        for g in ET.parse(ENTRY).getroot().iter("devGroup"):
            self.assertIn(g.get("group"), known)


if __name__ == "__main__":
    unittest.main()
