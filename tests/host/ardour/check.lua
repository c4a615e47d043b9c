-- Judges a recall run from what create.lua and reopen.lua left in WORK: the values
-- the host read, the plug-in's state as saved after the reopen, and the renders.
-- Prints the figures; exits 0 when the reopened session is the edited one, 1 if not.
-- Plain Lua, run with ardour7-lua (no session).
--
-- usage: ardour7-lua check.lua SCRIPT_DIR FORMAT WORK
local script_dir, format, work = arg[1], arg[2], arg[3]
local V = dofile(script_dir .. "/common.lua")
local session_dir = work .. "/session"

local failures = 0
local function check(ok, what)
  print((ok and "ok    " or "FAIL  ") .. what)
  if not ok then failures = failures + 1 end
end

local function slurp(path)
  local f = io.open(path, "rb")
  if not f then return nil end
  local s = f:read("a"); f:close(); return s
end

-- ---- values

-- the "VALUE tag id host plain" lines of a log
local function logged_values(log, tag)
  local values = {}
  for t, id, host, plain in (slurp(log) or ""):gmatch("VALUE (%S+) (%S+) (%S+) (%S+)") do
    if t == tag then values[id] = { host = tonumber(host), plain = tonumber(plain) } end
  end
  return values
end

local B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
local function base64(s)
  local out, bits, nbits = {}, 0, 0
  for c in s:gmatch("[%w%+/]") do
    bits = ((bits << 6) | (B64:find(c, 1, true) - 1)) & 0xFFFFFF
    nbits = nbits + 6
    if nbits >= 8 then
      nbits = nbits - 8
      out[#out + 1] = string.char((bits >> nbits) & 0xFF)
    end
  end
  return table.concat(out)
end

-- The framework's own text form of a binary block, which its LV2 state uses:
-- "size.chars", six bits a character, least significant bit first.
local JB64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
local function framework64(s)
  local size, chars = s:match("^(%d+)%.(.*)$")
  if not size then return nil end
  local bytes = {}
  for i = 1, tonumber(size) do bytes[i] = 0 end
  local bit = 0
  for c in chars:gmatch(".") do
    local v = (JB64:find(c, 1, true) or 1) - 1
    for k = 0, 5 do
      local i = (bit >> 3) + 1
      if i <= #bytes and (v >> k) & 1 == 1 then bytes[i] = bytes[i] | (1 << (bit & 7)) end
      bit = bit + 1
    end
  end
  for i = 1, #bytes do bytes[i] = string.char(bytes[i]) end
  return table.concat(bytes)
end

-- The parameters in the plug-in's state as the host saved it in the snapshot
-- written after the reopen: for LV2 in the state directory the snapshot names,
-- for VST3 in the snapshot itself. Either way the state holds our XML document.
local function saved_state(snapshot)
  local xml = slurp(session_dir .. "/" .. snapshot .. ".ardour")
  if not xml then return nil, "no snapshot " .. snapshot end
  local blob
  if format == "LV2" then
    local proc = xml:match('<Processor id="(%d+)"[^>]-type="lv2"')
    local dir = xml:match('<lv2 [^>]-state%-dir="([^"]+)"')
    if not proc or not dir then return nil, "no LV2 state in the snapshot" end
    local ttl = slurp(session_dir .. "/plugins/" .. proc .. "/" .. dir .. "/state.ttl")
    local text = ttl and ttl:match('StateString>%s*"([^"]*)"')
    blob = text and framework64(text)
  else
    local chunk = xml:match("<chunk>%s*([^<]*)</chunk>")
    blob = chunk and base64(chunk)
  end
  local doc = blob and blob:match("<%?xml[^%z]*")
  if not doc then return nil, "no readable plug-in state" end
  local params = {}
  for id, value in doc:gmatch('<PARAM id="([^"]+)" value="([^"]+)"') do params[id] = tonumber(value) end
  return params
end

-- A value read back against its edit: a choice by its index, a number within
-- 1e-5 of its range. The values travel as 32-bit floats (0.8 comes back as
-- 0.800000012) and, in the session file, as text.
local function close_enough(e, plain)
  if plain == nil then return false end
  if e.choice then return math.floor(plain + 0.5) == e.plain end
  return math.abs(plain - e.plain) <= 1e-5 * (e.max - e.min)
end

local function show(v) return v and string.format("%.6g", v) or "none" end

print("-- values, plain (host units in brackets)")
local host_edited = logged_values(work .. "/log/create.log", "edited")
local host_loaded = logged_values(work .. "/log/reopen.log", "loaded")
local host_reopened = logged_values(work .. "/log/reopen.log", "reopened")
local state, why = saved_state("reopened")
if not state then
  print("plug-in state after the reopen: " .. why)
  state = {}
end
for _, e in ipairs(V.EDITS) do
  local ed, lo, re = host_edited[e.id] or {}, host_loaded[e.id] or {}, host_reopened[e.id] or {}
  print(string.format("%-16s edit %-4s | host: edited %s [%s], reopened %s [%s], just loaded %s | plug-in state after reopen %s",
    e.label, show(e.plain), show(ed.plain), show(ed.host), show(re.plain), show(re.host), show(lo.plain), show(state[e.id])))
end
for _, e in ipairs(V.EDITS) do
  check(close_enough(e, (host_edited[e.id] or {}).plain), e.label .. ": the host took the edit")
  -- Ardour 7.3 keeps no values of LV2 parameters (to it they are patch
  -- properties): its controls read 0 after a reopen, whatever the plug-in holds.
  if format == "VST3" then
    check(close_enough(e, (host_reopened[e.id] or {}).plain), e.label .. ": the host reads the edit after the reopen")
  end
  check(close_enough(e, state[e.id]), e.label .. ": the plug-in's state after the reopen holds the edit")
end

-- ---- sound

-- One channel of a WAV file, as numbers in -1..1.
local function read_wav(path)
  local data = slurp(path)
  if not data or data:sub(1, 4) ~= "RIFF" or data:sub(9, 12) ~= "WAVE" then return nil end
  local pos, fmt, channels, rate, bits, body = 13
  while pos + 8 <= #data do
    local id, size = data:sub(pos, pos + 3), string.unpack("<I4", data, pos + 4)
    if id == "fmt " then
      fmt, channels, rate = string.unpack("<I2I2I4", data, pos + 8)
      bits = string.unpack("<I2", data, pos + 22)
    elseif id == "data" then
      body = data:sub(pos + 8, pos + 7 + size)
    end
    pos = pos + 8 + size + (size % 2)
  end
  if not body or channels ~= 1 then return nil end
  local code, scale
  if fmt == 3 and bits == 32 then code, scale = "<f", 1
  elseif fmt == 1 and (bits == 16 or bits == 24 or bits == 32) then code, scale = "<i" .. bits // 8, 2.0 ^ (bits - 1)
  else return nil end
  local samples, width = {}, bits // 8
  for i = 1, #body - width + 1, width do samples[#samples + 1] = string.unpack(code, body, i) / scale end
  return { samples = samples, rate = rate }
end

-- A render: the left and right files of the host's bounce.
local function read_render(name)
  local dir = session_dir .. "/interchange/" .. session_dir:match("[^/]+$") .. "/audiofiles/"
  local l, r = read_wav(dir .. name .. "%L.wav"), read_wav(dir .. name .. "%R.wav")
  if not l or not r or l.rate ~= V.SAMPLE_RATE or r.rate ~= V.SAMPLE_RATE then return nil end
  return { l.samples, r.samples }
end

-- The measures take the chord and the first half second of its release.
local from_s = V.CHORD_START_BEATS * 0.5
local to_s = (V.CHORD_START_BEATS + V.CHORD_BEATS) * 0.5 + 0.5
local first, last = math.floor(from_s * V.SAMPLE_RATE), math.floor(to_s * V.SAMPLE_RATE)

local function dB(power) return 10 * math.log(power + 1e-30, 10) end

-- mean power of both channels together
local function power(r)
  local q, n = 0, 0
  for c = 1, 2 do
    for i = first + 1, last do q = q + (r[c][i] or 0) ^ 2; n = n + 1 end
  end
  return q / n
end

-- sample-for-sample correlation of two renders (shown, not judged)
local function correlation(a, b)
  local sab, saa, sbb = 0, 0, 0
  for c = 1, 2 do
    for i = first + 1, last do
      local x, y = a[c][i] or 0, b[c][i] or 0
      sab = sab + x * y; saa = saa + x * x; sbb = sbb + y * y
    end
  end
  return (saa > 0 and sbb > 0) and sab / math.sqrt(saa * sbb) or 0
end

local function fft(re, im)
  local n, j = #re, 1
  for i = 1, n do
    if i < j then re[i], re[j] = re[j], re[i]; im[i], im[j] = im[j], im[i] end
    local m = n >> 1
    while m >= 1 and j > m do j = j - m; m = m >> 1 end
    j = j + m
  end
  local len = 2
  while len <= n do
    local half, angle = len // 2, -2 * math.pi / len
    local wr, wi = math.cos(angle), math.sin(angle)
    for s = 1, n, len do
      local cr, ci = 1, 0
      for k = 0, half - 1 do
        local a, b = s + k, s + k + half
        local tr, ti = re[b] * cr - im[b] * ci, re[b] * ci + im[b] * cr
        re[b], im[b] = re[a] - tr, im[a] - ti
        re[a], im[a] = re[a] + tr, im[a] + ti
        cr, ci = cr * wr - ci * wi, cr * wi + ci * wr
      end
    end
    len = len * 2
  end
end

-- The power in third-octave bands from 63 Hz to 16 kHz, over the measured time:
-- Hann-windowed 4096-point frames, half overlapping, both channels.
local N = 4096
local function band_powers(r)
  local bins, window = {}, {}
  for k = 1, N // 2 do bins[k] = 0 end
  for i = 1, N do window[i] = 0.5 - 0.5 * math.cos(2 * math.pi * (i - 1) / N) end
  for c = 1, 2 do
    for start = first, last - N, N // 2 do
      local re, im = {}, {}
      for i = 1, N do re[i] = (r[c][start + i] or 0) * window[i]; im[i] = 0 end
      fft(re, im)
      for k = 1, N // 2 do bins[k] = bins[k] + re[k] ^ 2 + im[k] ^ 2 end
    end
  end
  local bands = {}
  for n = -12, 12 do
    local centre = 1000 * 2 ^ (n / 3)
    local lo, hi, e = centre * 2 ^ (-1 / 6), centre * 2 ^ (1 / 6), 0
    for k = 1, N // 2 do
      local f = (k - 1) * V.SAMPLE_RATE / N
      if f >= lo and f < hi then e = e + bins[k] end
    end
    bands[#bands + 1] = e
  end
  return bands
end

-- How far b's tone lies from a's: the RMS of their band level differences in
-- dB, over the bands of a within 50 dB of its loudest (further down lies the
-- window's leakage, where a difference in dB means nothing).
local function band_distance(a, b)
  local top = -math.huge
  for _, v in ipairs(a) do top = math.max(top, dB(v)) end
  local sum, n = 0, 0
  for k, v in ipairs(a) do
    if dB(v) > top - 50 then
      sum = sum + (dB(b[k]) - dB(v)) ^ 2
      n = n + 1
    end
  end
  return math.sqrt(sum / n)
end

-- A state's sound: the power and band powers of its renders, averaged.
local function sound(name, count)
  local s = { power = 0, bands = {} }
  for i = 1, count do
    local r = read_render(count > 1 and name .. i or name)
    if not r then return nil end
    s[i] = r
    s.power = s.power + power(r) / count
    for k, v in ipairs(band_powers(r)) do s.bands[k] = (s.bands[k] or 0) + v / count end
  end
  return s
end

print(string.format("-- sound from %.2f s to %.2f s; %d renders each of the edited and the reopened session",
  from_s, to_s, V.RENDERS))
local edited, reopened, preset = sound("edited", V.RENDERS), sound("reopened", V.RENDERS), sound("preset", 1)
check(edited and reopened and preset, "the renders are there, each as two WAV files at " .. V.SAMPLE_RATE .. " Hz")
if edited and reopened and preset then
  local le, lr, lp = dB(edited.power), dB(reopened.power), dB(preset.power)
  local d, pd = band_distance(edited.bands, reopened.bands), band_distance(edited.bands, preset.bands)
  print(string.format("level: edited %.2f dBFS, reopened %.2f dBFS, plain preset %.2f dBFS", le, lr, lp))
  print(string.format("reopened vs edited:     band distance %.2f dB, RMS difference %+.2f dB", d, lr - le))
  print(string.format("plain preset vs edited: band distance %.2f dB, RMS difference %+.2f dB", pd, lp - le))
  print(string.format("(sample correlation of two renders of the edited session: %.3f; reopened vs edited: %.3f)",
    correlation(edited[1], edited[2]), correlation(edited[1], reopened[1])))
  check(le > -60 and lr > -60 and lp > -60, "the renders are not silent")
  check(pd > 4.5, "the edits move the sound far beyond the tolerance (plain preset: band distance > 4.5 dB)")
  check(d < 1.5 and math.abs(lr - le) < 1,
    "the reopened session sounds as the edited one (band distance < 1.5 dB, RMS within 1 dB)")
end

print(failures == 0 and "PASS" or ("FAIL: " .. failures .. " check(s) failed"))
os.exit(failures == 0 and 0 or 1)
