-- Makes the session: a MIDI track with the plug-in and a held chord, the factory
-- preset chosen from the host's preset list, the edits made through the host's
-- controls. Renders the plain preset and the edited sound, prints the values the
-- host shows, saves.
--
-- usage: ardour7-lua create.lua SCRIPT_DIR SESSION_DIR NAME FORMAT PLUGIN
--   PLUGIN: the LV2 URI, or the VST3 name as Ardour's scan lists it
local script_dir, dir, name, format, plugin = arg[1], arg[2], arg[3], arg[4], arg[5]
local V = dofile(script_dir .. "/common.lua")

if not create_session(dir, name, V.SAMPLE_RATE) then V.fail("could not create the session in " .. dir) end

local pinfo = ARDOUR.LuaAPI.new_plugin_info(plugin, V.plugin_type(format))
if pinfo:isnil() then V.fail("Ardour does not list the " .. format .. " plug-in '" .. plugin .. "'") end
local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
  ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, pinfo, nil, nil, 1, V.TRACK,
  ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
if tracks:size() ~= 1 then V.fail("could not add the MIDI track") end
local track = tracks:front()
local pins = track:the_instrument():to_insert()
if pins:isnil() then V.fail("the track has no instrument") end
local plug = pins:plugin(0)
V.check_ranges(format, pins)

-- A MIDI region. Scripts cannot import a MIDI file, so record a little from
-- Ardour's own virtual keyboard port, then replace what was recorded by the chord.
local keyboard
local _, ports = Session:engine():get_ports(ARDOUR.DataType("midi"), ARDOUR.PortList())
for p in ports[2]:iter() do
  local amp = p:to_asyncmidiport()
  if not amp:isnil() and amp:name():find("virtual%-keyboard") then keyboard = amp end
end
if not keyboard then V.fail("no virtual keyboard port") end
local input = track:input():nth(0):name()
Session:engine():connect(keyboard:name(), input)
local function send(a, b, c)
  local parser = ARDOUR.RawMidiParser()
  for _, x in ipairs({ a, b, c }) do
    if parser:process_byte(x) then keyboard:write(parser:midi_buffer(), parser:buffer_size(), 0) end
  end
end
track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
Session:maybe_enable_record(false)
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
V.settle(0.2); send(0x90, 60, 1); V.settle(0.1); send(0x80, 60, 0)
V.settle(V.RENDER_SECONDS + 0.2) -- the region must reach the end of the renders
Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
V.settle(0.5)
track:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
Session:disable_record(false, false)
Session:engine():disconnect(keyboard:name(), input)

local region
for r in track:playlist():region_list():iter() do region = r:to_midiregion() end
if not region or region:isnil() then V.fail("recording made no MIDI region") end
local model = region:midi_source(0):model()
local cmd = model:new_note_diff_command("chord")
for n in ARDOUR.LuaAPI.note_list(model):iter() do cmd:remove(n) end
local ticks = 1920 -- a beat
for _, key in ipairs(V.CHORD) do
  cmd:add(ARDOUR.LuaAPI.new_noteptr(0, Temporal.Beats(0, math.floor(V.CHORD_START_BEATS * ticks)),
    Temporal.Beats(V.CHORD_BEATS, 0), key, 100))
end
model:apply_command(Session, cmd)
print(string.format("REGION position %d, length %d samples", region:position():samples(), region:length():samples()))
for n in ARDOUR.LuaAPI.note_list(model):iter() do print("NOTE", n:note(), n:time(), n:length()) end

-- The factory preset, from the host's preset list as its preset menu loads it.
local preset = plug:preset_by_label(V.PRESET)
if not preset or not preset.valid then V.fail("the host lists no preset '" .. V.PRESET .. "'") end
if not plug:load_preset(preset) then V.fail("the host could not load '" .. V.PRESET .. "'") end
print("PRESET " .. preset.uri .. " " .. preset.label)
V.settle(0.3)
V.print_values("preset", format, pins)
-- The plain preset's sound, for the check to tell the edited sound from it. (It
-- cannot come after the edits: in VST3, choosing the preset the plug-in is on
-- once more changes nothing.) Then a wait for its reverb to die away, so that the
-- edited renders start from a quiet plug-in as the reopened ones do.
V.render(track, "preset")
V.settle(2.0)

-- The edits, through the host's controls.
for _, e in ipairs(V.EDITS) do
  V.control(pins, e.label):set_value(V.to_host(format, e, e.plain), PBD.GroupControlDisposition.NoGroup)
end
V.settle(0.3)
V.print_values("edited", format, pins)
V.renders(track, "edited")
V.print_values("edited-rendered", format, pins)

Session:save_state("", false, false, false, false, false)
print("SAVED")
close_session()
