-- Reopens the saved session in a fresh process: prints the values the host shows
-- once the plug-in has run a while, renders the sound, and saves a snapshot of
-- its own so that the plug-in's state after the reopen can be read.
--
-- usage: ardour7-lua reopen.lua SCRIPT_DIR SESSION_DIR NAME FORMAT
local script_dir, dir, name, format = arg[1], arg[2], arg[3], arg[4]
local V = dofile(script_dir .. "/common.lua")

if not load_session(dir, name) then V.fail("could not open the session in " .. dir) end
local route = Session:route_by_name(V.TRACK)
if route:isnil() then V.fail("the session has no track " .. V.TRACK) end
local pins = route:the_instrument():to_insert()
local last = pins:plugin(0):last_preset()
print("LAST_PRESET " .. tostring(last.uri) .. " " .. tostring(last.label))
V.print_values("loaded", format, pins)
-- The host and the plug-in settle what each holds in the first process cycles.
V.settle(1.0)
V.print_values("reopened", format, pins)
V.renders(route:to_track(), "reopened")
V.print_values("reopened-rendered", format, pins)

Session:save_state("reopened", false, false, false, false, false)
print("SAVED")
close_session()
