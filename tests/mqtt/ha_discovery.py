"""What Home Assistant's MQTT documentation asks of a discovery config, as a
table, and the two template forms plim-mqtt's configs use, rendered the way
Home Assistant would render them against a state."""

import re

# Keys every config of a station carries for the entity to be editable,
# grouped under its device and tied to the station's availability.
COMMON_KEYS = ("name", "unique_id", "state_topic", "device", "availability_topic",
               "payload_available", "payload_not_available", "origin")
DEVICE_KEYS = ("identifiers", "name", "manufacturer", "model", "sw_version", "serial_number")

# Sensor device classes and the units Home Assistant accepts with each.
SENSOR_UNITS = {
    "temperature": {"\u00b0C", "\u00b0F", "K"},
    "humidity": {"%"},
    "atmospheric_pressure": {"cbar", "bar", "hPa", "mmHg", "inHg", "kPa", "mbar", "Pa", "psi"},
    "wind_speed": {"Beaufort", "ft/s", "km/h", "kn", "m/s", "mph"},
    "precipitation_intensity": {"in/d", "in/h", "mm/d", "mm/h"},
    "illuminance": {"lx"},
}
SENSOR_KEYS = COMMON_KEYS + ("value_template", "unit_of_measurement", "state_class")
STATE_CLASSES = {"measurement", "total", "total_increasing"}
BINARY_SENSOR_KEYS = COMMON_KEYS + ("device_class", "payload_on", "payload_off")
# Binary sensor classes and what their "on" means.
BINARY_ON_MEANS = {"safety": "unsafe", "moisture": "wet", "problem": "problem",
                   "connectivity": "connected"}
TOPIC_RE = re.compile(r"^(?P<prefix>.+)/(?P<component>sensor|binary_sensor)/"
                      r"(?P<node>[a-zA-Z0-9_-]+)/(?P<object>[a-zA-Z0-9_-]+)/config$")

_FIELD = re.compile(r"^\{\{ value_json\.([a-z0-9_.]+) \}\}$")
_CHOICE = re.compile(r"^\{% if value_json\.([a-z0-9_.]+) == '(\w+)' %\}(\w+)"
                     r"\{% elif value_json\.([a-z0-9_.]+) == '(\w+)' %\}(\w+)"
                     r"\{% else %\}(\w+)\{% endif %\}$")


def _lookup(state, path):
    v = state
    for part in path.split("."):
        if not isinstance(v, dict) or part not in v:
            raise AssertionError("the state has no %s: %r" % (path, state))
        v = v[part]
    return v


def render(template, state):
    """What Home Assistant takes from the state through the template; None
    where it shows the entity unknown (a null, or "None")."""
    m = _FIELD.match(template)
    if m:
        v = _lookup(state, m.group(1))
        return None if v is None else v
    m = _CHOICE.match(template)
    if m:
        a, va, ra, b, vb, rb, other = m.groups()
        v = _lookup(state, a)
        out = ra if v == va else rb if _lookup(state, b) == vb else other
        return None if out == "None" else out
    raise AssertionError("a template this test cannot render: %r" % template)
