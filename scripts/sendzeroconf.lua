#!/usr/bin/env lua
-- Sample network announcement script: sendzeroconf.lua
--
-- Sends one multicast DNS (DNS-SD) announcement of the station's data
-- service: a PTR record from the service type to the instance, its SRV
-- (host and port) and TXT records, and the host's A record. The daemon runs
-- it, without arguments, each time it begins a two-minute history slot, so
-- the announcement is repeated every two minutes and its TTLs outlast that.
--
-- Settings, all optional, one key=value a line ('#' begins a comment), from
-- $PLIM_ZEROCONF_CONF or else conf/sendzeroconf.conf beside this script:
--   group=224.0.0.251     where the datagram goes (the mDNS group)
--   port=5353             its destination port
--   source_port=5353      port to send from (mDNS responders heed only 5353;
--                         0 for any, as tests do)
--   name=VUX TVL station  the service instance name
--   type=_http._tcp       the service type
--   service_port=11111    the port the service listens on
--   host=                 host label (default: this machine's host name)
--   address=              IPv4 address announced (default: the one the
--                         route to the group leaves from)
--   txt=path=/            a TXT string; repeat the key for more
--
-- Install it as the daemon's announcement script (home/zoduzev/sendzeroconf.lua
-- below the root) and make it executable. Needs Lua 5.3 or 5.4 and LuaSocket.
-- Exits 0 when the datagram was sent, 1 on a bad setting, 2 when it could not
-- be sent; the daemon ignores the result.

local socket = require("socket")

local me = "sendzeroconf"

-- What a cache keeps the records for: shared PTR and TXT records long,
-- the host's own records (SRV, A) short, as DNS-SD suggests.
local TTL_SHARED_SECONDS = 4500
local TTL_HOST_SECONDS = 120
-- Routers drop mDNS with any other hop limit.
local MULTICAST_TTL = 255

local CLASS_IN = 1
-- Set on records only this host owns: caches replace what they held.
local CACHE_FLUSH = 0x8000
local TYPE_A, TYPE_PTR, TYPE_TXT, TYPE_SRV = 1, 12, 16, 33

local function fail(status, message)
  io.stderr:write(me .. ": " .. message .. "\n")
  os.exit(status)
end

local function script_dir()
  local path = arg and arg[0] or ""
  return path:match("^(.*)/[^/]*$") or "."
end

local function read_settings()
  local settings = {
    group = "224.0.0.251",
    port = "5353",
    source_port = "5353",
    name = "VUX TVL station",
    type = "_http._tcp",
    service_port = "11111",
    txt = {"path=/"},
  }
  local path = os.getenv("PLIM_ZEROCONF_CONF")
  if not path or path == "" then path = script_dir() .. "/conf/sendzeroconf.conf" end
  local file = io.open(path, "r")
  if not file then return settings end
  local own_txt = false
  local n = 0
  for line in file:lines() do
    n = n + 1
    line = line:gsub("\r$", "")
    if not line:match("^%s*#") and line:match("%S") then
      local key, value = line:match("^%s*([%w_]+)%s*=%s*(.-)%s*$")
      if not key then fail(1, path .. ":" .. n .. ": not a key=value line") end
      if key == "txt" then
        -- The file's strings replace the default ones.
        if not own_txt then settings.txt, own_txt = {}, true end
        table.insert(settings.txt, value)
      elseif settings[key] ~= nil or key == "host" or key == "address" then
        settings[key] = value
      else
        fail(1, path .. ":" .. n .. ": unknown key " .. key)
      end
    end
  end
  file:close()
  return settings
end

local function number_setting(settings, key, low, high)
  local v = tonumber(settings[key])
  if not v or v ~= math.floor(v) or v < low or v > high then
    fail(1, key .. " must be a whole number from " .. low .. " to " .. high)
  end
  return math.floor(v)
end

-- A DNS name from dot-separated labels; the instance name is one label of
-- its own and may hold spaces and dots.
local function encode_labels(labels)
  local out = {}
  local total = 1
  for _, label in ipairs(labels) do
    if #label == 0 or #label > 63 then fail(1, "the name part '" .. label .. "' is empty or longer than 63 bytes") end
    total = total + #label + 1
    out[#out + 1] = string.char(#label) .. label
  end
  if total > 255 then fail(1, "a name is longer than 255 bytes") end
  return table.concat(out) .. "\0"
end

local function split_dots(text)
  local labels = {}
  for label in (text .. "."):gmatch("([^.]*)%.") do labels[#labels + 1] = label end
  return labels
end

local function join(...)
  local all = {}
  for _, list in ipairs({...}) do
    for _, label in ipairs(list) do all[#all + 1] = label end
  end
  return all
end

local function record(name, rtype, class, ttl, rdata)
  return name .. string.pack(">I2I2I4I2", rtype, class, ttl, #rdata) .. rdata
end

local function host_label(settings)
  local host = settings.host
  if not host or host == "" then
    host = (socket.dns.gethostname() or "plim"):match("^[^.]*")
  end
  if not host:match("^[%w][%w-]*$") then fail(1, "host '" .. host .. "' is not a host name label") end
  return host
end

local function ipv4_bytes(text)
  local a, b, c, d = text:match("^(%d+)%.(%d+)%.(%d+)%.(%d+)$")
  if not a then return nil end
  local parts = {tonumber(a), tonumber(b), tonumber(c), tonumber(d)}
  for _, p in ipairs(parts) do if p > 255 then return nil end end
  return string.char(table.unpack(parts))
end

local settings = read_settings()
local port = number_setting(settings, "port", 1, 65535)
local source_port = number_setting(settings, "source_port", 0, 65535)
local service_port = number_setting(settings, "service_port", 1, 65535)
if not ipv4_bytes(settings.group) then fail(1, "group '" .. settings.group .. "' is not an IPv4 address") end
local service_type = split_dots(settings.type)
if #service_type ~= 2 or not service_type[1]:match("^_[%w-]+$") or
    (service_type[2] ~= "_tcp" and service_type[2] ~= "_udp") then
  fail(1, "type '" .. settings.type .. "' is not of the form _service._tcp or _service._udp")
end
local host = host_label(settings)
for _, s in ipairs(settings.txt) do
  if #s > 255 then fail(1, "a txt string is longer than 255 bytes") end
end

-- An IPv4 socket at once, so that its options apply before it is bound.
local udp = (socket.udp4 or socket.udp)()
if not udp then fail(2, "no UDP socket") end
udp:setoption("reuseaddr", true)
if source_port ~= 0 and not udp:setsockname("*", source_port) then
  -- Another responder holds the port: still announce, from any port.
  io.stderr:write(me .. ": port " .. source_port .. " is taken; sending from another port\n")
end
-- Connecting a UDP socket sends nothing; it picks the route and so the
-- address the announcement leaves from.
local ok, err = udp:setpeername(settings.group, port)
if not ok then fail(2, "cannot reach " .. settings.group .. ":" .. port .. ": " .. tostring(err)) end
local address = settings.address
if not address or address == "" then address = udp:getsockname() end
local address_bytes = ipv4_bytes(address or "")
if not address_bytes then fail(1, "address '" .. tostring(address) .. "' is not an IPv4 address") end
udp:setoption("ip-multicast-ttl", MULTICAST_TTL)

local local_domain = {"local"}
local type_name = encode_labels(join(service_type, local_domain))
local instance_name = encode_labels(join({settings.name}, service_type, local_domain))
local host_name = encode_labels(join({host}, local_domain))

local txt = {}
for _, s in ipairs(settings.txt) do txt[#txt + 1] = string.char(#s) .. s end
-- An empty TXT record still holds one empty string.
local txt_rdata = #txt > 0 and table.concat(txt) or "\0"

local answers = {
  record(type_name, TYPE_PTR, CLASS_IN, TTL_SHARED_SECONDS, instance_name),
  record(instance_name, TYPE_SRV, CLASS_IN | CACHE_FLUSH, TTL_HOST_SECONDS,
         string.pack(">I2I2I2", 0, 0, service_port) .. host_name),
  record(instance_name, TYPE_TXT, CLASS_IN | CACHE_FLUSH, TTL_SHARED_SECONDS, txt_rdata),
  record(host_name, TYPE_A, CLASS_IN | CACHE_FLUSH, TTL_HOST_SECONDS, address_bytes),
}
-- Id 0, flags: a response with authoritative answers; no questions.
local header = string.pack(">I2I2I2I2I2I2", 0, 0x8400, 0, #answers, 0, 0)
local datagram = header .. table.concat(answers)

local sent, send_err = udp:send(datagram)
udp:close()
if not sent then fail(2, "cannot send to " .. settings.group .. ":" .. port .. ": " .. tostring(send_err)) end
os.exit(0)
