-- What create.lua, reopen.lua and check.lua share (loaded with dofile).

local M = {}

M.SAMPLE_RATE = 48000
M.TRACK = "Synth"
M.PRESET = "Cold Strings"

-- The chord, in beats from the region start at the session's 120 bpm (0.5 s a
-- beat): A3, C4, E4 from 0.25 s, held 2 s.
M.CHORD = { 57, 60, 64 }
M.CHORD_START_BEATS = 0.5
M.CHORD_BEATS = 4
-- What a render covers: the chord and 1.25 s of its release.
M.RENDER_SECONDS = 3.5
-- Renders of the edited and of the reopened session. The patch's LFO, detuned
-- oscillators and unison voices run on from one render to the next, so no two
-- renders of one setting are alike sample for sample, and their levels differ
-- by up to 0.8 dB; the average of four differs from another by about half that.
M.RENDERS = 4

-- The edits, with each parameter's range as the plug-in declares it, so that
-- the values can be given in the units the host's control takes: plain for LV2,
-- normalised 0..1 for VST3, where the framework maps the value through the
-- parameter's skew ("centre" is the plain value at normalised 0.5).
M.EDITS = {
  { id = "cutoff", label = "FILTER Cutoff",   plain = 800, min = 20, max = 20000, default = 2500, centre = 900 },
  { id = "rmix",   label = "REVERB Mix",      plain = 0.8, min = 0, max = 1, default = 0.25 },
  { id = "ens",    label = "COLOUR Ensemble", plain = 0.0, min = 0, max = 1, default = 0.35 },
  -- a choice (SAW PULSE TRI SINE VOX METAL), set by its index
  { id = "o1wave", label = "OSC 1 Wave",      plain = 1,   min = 0, max = 5, default = 0, choice = "PULSE" },
}

function M.fail(msg)
  print("ERROR: " .. msg)
  error(msg, 0)
end

function M.plugin_type(format)
  if format == "VST3" then return ARDOUR.PluginType.VST3 end
  if format == "LV2" then return ARDOUR.PluginType.LV2 end
  M.fail("unknown format " .. tostring(format))
end

local function skew(e)
  return math.log(0.5) / math.log((e.centre - e.min) / (e.max - e.min))
end

-- plain -> normalised as the framework's ranges do it: linear, or skewed so that
-- "centre" lands on 0.5; a choice's indices spread evenly over 0..1
function M.normalise(e, v)
  local p = (v - e.min) / (e.max - e.min)
  if e.centre then p = p ^ skew(e) end
  return p
end

function M.denormalise(e, n)
  if e.centre then n = n ^ (1 / skew(e)) end
  return e.min + n * (e.max - e.min)
end

function M.to_host(format, e, v)
  if format == "VST3" then return M.normalise(e, v) end
  return v
end

function M.to_plain(format, e, v)
  if format == "VST3" then return M.denormalise(e, v) end
  return v
end

-- The instrument's control with this label; the label must name exactly one
-- (two of the plug-in's parameters are both called "LFO Shape").
function M.control(pins, label)
  local auto = pins:to_automatable()
  local found
  for p in auto:all_automatable_params():iter() do
    local ac = auto:automation_control(p, false)
    if ac:desc().label == label then
      if found then M.fail("two controls are labelled '" .. label .. "'") end
      found = ac
    end
  end
  if not found then M.fail("no control labelled '" .. label .. "'") end
  return found
end

-- The host's view of each edited parameter, in its units and in plain ones.
function M.print_values(tag, format, pins)
  for _, e in ipairs(M.EDITS) do
    local v = M.control(pins, e.label):get_value()
    print(string.format("VALUE %s %s %.9g %.9g", tag, e.id, v, M.to_plain(format, e, v)))
  end
end

-- The ranges the host shows must be those the values above are worked out from;
-- a changed parameter range would otherwise test the wrong values.
function M.check_ranges(format, pins)
  for _, e in ipairs(M.EDITS) do
    local d = M.control(pins, e.label):desc()
    local lo, hi, def = e.min, e.max, e.default
    if format == "VST3" then lo, hi, def = 0, 1, M.normalise(e, e.default) end
    if math.abs(d.lower - lo) > 1e-6 or math.abs(d.upper - hi) > 1e-6 or math.abs(d.normal - def) > 1e-5 then
      M.fail(string.format("%s: the host shows %g..%g, default %g; expected %g..%g, default %g",
        e.label, d.lower, d.upper, d.normal, lo, hi, def))
    end
  end
end

function M.settle(seconds)
  ARDOUR.LuaAPI.usleep(math.floor(seconds * 1000000))
end

-- Renders the track from 0 to RENDER_SECONDS offline through its instrument
-- (the host's bounce with processing) into the session's audio files
-- NAME%L.wav and NAME%R.wav. Not an export: Ardour 7.3's export, run from this
-- tool, corrupts the host's heap in one run in four or more, with no plug-in in
-- the session too (see README.md).
function M.render(track, name)
  local region = track:bounce_range(0, math.floor(M.RENDER_SECONDS * M.SAMPLE_RATE),
    ARDOUR.InterThreadInfo(), track:the_instrument(), true, name, false)
  if region:isnil() then M.fail("could not render " .. name) end
  print("RENDER " .. name .. " " .. region:length():samples())
end

function M.renders(track, name)
  for i = 1, M.RENDERS do M.render(track, name .. i) end
end

return M
