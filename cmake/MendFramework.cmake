# Mends to the framework's VST3 and LV2 wrappers, applied at configure time to a
# copy of Debian's module source in the build folder (nothing of the framework is
# kept in the repository). Each mend names the text it replaces; when a framework
# update changes that text, configuring fails here and says which mend to redo.
#
#   VST3 state envelope  The wrapper trusted the 64-bit size in front of its private
#                        data: one flipped byte in a stored project and the host
#                        read far past the stream. The size is checked, and only the
#                        private trees the wrapper itself writes are accepted, so no
#                        byte sequence can over-read, hang or allocate wildly there.
#   VST3 program change  After a program change made by the host, the host was not
#                        told to read the other parameters again, and on Linux without
#                        an open editor the controller kept the old values: it now
#                        always asks, and hands over the processor's values first.
#   VST3 restore         A host that sets the program and then restores a project
#                        (Ardour does) heard the program's values reported back after
#                        the restore and kept them: a restore now refreshes what the
#                        next process call reports.
#   VST3 lists           Choice parameters and the program parameter carry the list
#                        flag, so hosts offer their names as a menu, not a stepped slider.
#   LV2 state            The Base64 reader allocates the byte count written in front
#                        of the text: a damaged count is refused instead.
#   LV2 values to host   Hosts show what the plug-in reports on its output port: after
#                        a restore or a program change, and when the host asks with
#                        patch:Get, every value is reported, not only those that moved.
#                        The values a host queued before restoring an instance that has
#                        played (it sends them with the next block) would undo the
#                        restore: that block's incoming values give way to the restored
#                        ones, which the host then hears.
#                        Whole-step parameters travel as integers, as described.
#   LV2 MIDI echo        Every incoming MIDI event was copied to the output port, which
#                        is declared for parameter messages only: not for a plug-in that
#                        makes no MIDI.

set(VELK_MENDED_MODULE "${CMAKE_BINARY_DIR}/mended-framework/juce_audio_plugin_client")
set(velk_client_source "${JUCE_MODULES_DIR}/juce_audio_plugin_client")

# velk_mend(<variable> <name> <find> <replace>): <find> must occur exactly once.
function(velk_mend var name find replace)
    string(FIND "${${var}}" "${find}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "Framework mend '${name}': the text it replaces is not in this framework version:\n${find}")
    endif()
    string(LENGTH "${find}" length)
    math(EXPR after "${at} + ${length}")
    string(SUBSTRING "${${var}}" ${after} -1 rest)
    string(FIND "${rest}" "${find}" again)
    if(NOT again EQUAL -1)
        message(FATAL_ERROR "Framework mend '${name}': the text it replaces occurs more than once:\n${find}")
    endif()
    string(REPLACE "${find}" "${replace}" result "${${var}}")
    set(${var} "${result}" PARENT_SCOPE)
endfunction()

# Reads a framework file with plain line ends, as the mend texts are written.
function(velk_read_source var path)
    file(READ "${path}" text)
    string(REPLACE "\r\n" "\n" text "${text}")
    set(${var} "${text}" PARENT_SCOPE)
endfunction()

# Writes a mended file only when it changed, so reconfiguring rebuilds nothing.
function(velk_write_mended path text)
    file(WRITE "${path}.new" "${text}")
    file(COPY_FILE "${path}.new" "${path}" ONLY_IF_DIFFERENT)
    file(REMOVE "${path}.new")
endfunction()

# Only the two wrappers and the files that include them are copied; everything
# else they include is the module's own file, reached by its absolute path, so a
# header is never there twice (clang's #pragma once goes by the file, not its text).
file(REMOVE_RECURSE "${VELK_MENDED_MODULE}/utility")
foreach(format VST3 LV2)
    configure_file("${velk_client_source}/juce_audio_plugin_client_${format}.cpp"
                   "${VELK_MENDED_MODULE}/juce_audio_plugin_client_${format}.cpp" COPYONLY)
endforeach()

# velk_include_from_module(<variable>): the wrapper's "../utility/" includes name
# the module's own files.
function(velk_include_from_module var)
    string(FIND "${${var}}" "#include \"../utility/" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "Framework mend: the wrapper no longer includes \"../utility/\" files")
    endif()
    string(REPLACE "#include \"../utility/" "#include \"${velk_client_source}/utility/" result "${${var}}")
    set(${var} "${result}" PARENT_SCOPE)
endfunction()

# ---- VST3
velk_read_source(vst3 "${velk_client_source}/VST3/juce_VST3_Wrapper.cpp")

velk_mend(vst3 "VST3 state envelope: checked size" [==[
                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);
                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);

                if (privateDataSize > 0)
                    setJucePrivateStateInformation (buffer + size, static_cast<int> (privateDataSize));
]==] [==[
                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);

                // The private data and the eight bytes in front of it must lie inside
                // the block, and the private data must be a tree this wrapper writes:
                // anything else is refused before it changes anything.
                if (size < jucePrivDataIdentifierSize + 2 * sizeof (uint64)
                     || privateDataSize > size - jucePrivDataIdentifierSize - 2 * sizeof (uint64))
                    return;

                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);

                if (privateDataSize > 0 && ! isKnownJucePrivateState (buffer + size, (size_t) privateDataSize))
                    return;

                if (privateDataSize > 0)
                    setJucePrivateStateInformation (buffer + size, static_cast<int> (privateDataSize));
]==])

velk_mend(vst3 "VST3 state envelope: known private trees" [==[
    void setJucePrivateStateInformation (const void* data, int sizeInBytes)
]==] [==[
    // True for exactly the bytes writeJucePrivateStateInformation writes, bypassed or not.
    static bool isKnownJucePrivateState (const void* data, size_t numBytes)
    {
        for (const auto bypassed : { false, true })
        {
            ValueTree expected (kJucePrivateDataIdentifier);
            expected.setProperty ("Bypass", var (bypassed), nullptr);

            MemoryOutputStream expectedData;
            expected.writeToStream (expectedData);

            if (expectedData.getDataSize() == numBytes && std::memcmp (expectedData.getData(), data, numBytes) == 0)
                return true;
        }

        return false;
    }

    void setJucePrivateStateInformation (const void* data, int sizeInBytes)
]==])

velk_mend(vst3 "VST3 restore" [==[
        if (size > 0)
            pluginInstance->setStateInformation (data, static_cast<int> (size));
    }
]==] [==[
        if (size > 0)
            pluginInstance->setStateInformation (data, static_cast<int> (size));

        // A host may move parameters (a program change, say) just before it restores a
        // state; what it hears back at the next process call must be the restored values.
        for (const auto vstParamId : comPluginInstance->getParamIDs())
            if (vstParamId != comPluginInstance->getProgramParamID() && vstParamId != comPluginInstance->getBypassParamID())
                if (auto* param = comPluginInstance->getParamForVSTParamID (vstParamId))
                    comPluginInstance->setParameterValue (comPluginInstance->findCacheIndexForParamID (vstParamId),
                                                          param->getValue());
    }
]==])

velk_mend(vst3 "VST3 program change: always re-read" [==[
                        endGesture (programParameterId);

                        flags |= Vst::kParamValuesChanged;
                    }
]==] [==[
                        endGesture (programParameterId);
                    }

                    // Loading a program changes the other parameters as well.
                    flags |= Vst::kParamValuesChanged;
]==])

velk_mend(vst3 "VST3 program change: controller values" [==[
        flags &= ~pluginShouldBeMarkedDirtyFlag;

        if (auto* handler = componentHandler)
            handler->restartComponent (flags);
]==] [==[
        flags &= ~pluginShouldBeMarkedDirtyFlag;

        // The host is about to read every value again: the controller takes them from the
        // processor first. Values set on a thread other than the framework's message thread
        // (on Linux, the host's own thread while no editor is open) only reached the processor.
        if ((flags & Vst::kParamValuesChanged) != 0 && audioProcessor != nullptr)
            for (auto vstParamId : audioProcessor->getParamIDs())
                if (vstParamId != audioProcessor->getProgramParamID())
                    if (auto* param = audioProcessor->getParamForVSTParamID (vstParamId))
                        EditController::setParamNormalized (vstParamId, (double) param->getValue());

        if (auto* handler = componentHandler)
            handler->restartComponent (flags);
]==])

velk_mend(vst3 "VST3 lists: choices" [==[
            if (isBypassParameter)
                info.flags |= Vst::ParameterInfo::kIsBypass;
]==] [==[
            if (isBypassParameter)
                info.flags |= Vst::ParameterInfo::kIsBypass;

            // A choice is shown as the list of its names, not as a stepped slider.
            if (dynamic_cast<const AudioParameterChoice*> (&param) != nullptr)
                info.flags |= Vst::ParameterInfo::kIsList;
]==])

velk_mend(vst3 "VST3 lists: programs" [==[
            info.flags = Vst::ParameterInfo::kIsProgramChange | Vst::ParameterInfo::kCanAutomate;
]==] [==[
            // The root unit's program list names the programs: hosts offer them as a list.
            info.flags = Vst::ParameterInfo::kIsProgramChange | Vst::ParameterInfo::kIsList
                       | Vst::ParameterInfo::kCanAutomate;
]==])

velk_include_from_module(vst3)
velk_write_mended("${VELK_MENDED_MODULE}/VST3/juce_VST3_Wrapper.cpp" "${vst3}")

# ---- LV2
velk_read_source(lv2 "${velk_client_source}/LV2/juce_LV2_Client.cpp")

velk_mend(lv2 "LV2 state" [==[
        String text (static_cast<const char*> (data), (size_t) size);
        MemoryBlock block;
        block.fromBase64Encoding (text);
]==] [==[
        String text (static_cast<const char*> (data), (size_t) size);

        // The decoder allocates the byte count in front of the dot: only counts of one
        // to nine digits that the text after the dot can fill are accepted.
        const auto dot = text.indexOfChar ('.');
        const auto count = text.substring (0, dot);

        if (dot < 1 || dot > 9 || ! count.containsOnly ("0123456789")
             || count.getLargeIntValue() > (int64) (text.length() - dot - 1) * 3 / 4)
            return LV2_STATE_ERR_UNKNOWN;

        MemoryBlock block;
        block.fromBase64Encoding (text);
]==])

velk_mend(lv2 "LV2 values to host: report all" [==[
    struct Options
    {
        bool parameterValue, gestureBegin, gestureEnd;
    };
]==] [==[
    // Every value goes to the host with the next block, moved or not.
    void reportAll() noexcept
    {
        for (auto* param : legacyParameters)
            stateCache.setValueAndBits ((size_t) param->getParameterIndex(), param->getValue(), newClientValue);
    }

    // A discrete parameter that is neither a choice nor a switch moves in whole steps;
    // the description gives it an integer range, and its values travel as integers.
    static bool isInteger (const AudioProcessorParameter& param)
    {
        return param.isDiscrete() && ! param.isBoolean()
               && dynamic_cast<const AudioParameterChoice*> (&param) == nullptr;
    }

    struct Options
    {
        bool parameterValue, gestureBegin, gestureEnd;
    };
]==])

velk_mend(lv2 "LV2 values to host: first block after a restore" [==[
        midi.clear();
        playHead.invalidate();
]==] [==[
        midi.clear();
        playHead.invalidate();

        // On an instance that has played, values the host queued before a restore come
        // with this block and would undo it. On a fresh one (a host sets up an instance by
        // restoring it, the framework's hosting in every prepareToPlay) the values that
        // follow are the host's own.
        const auto restored = restoredSinceRun.exchange (false);
        const auto keepRestored = restored && hasRun;
        auto reportAllValues = restored;
]==])

velk_mend(lv2 "LV2 values to host: incoming values and patch:Get" [==[
            patchSetHelper.processPatchSet (event, Callback { *this });

            playHead.readNewInfo (event);
]==] [==[
            // The restored values stand in this block, and the host is told them below.
            if (! keepRestored)
                patchSetHelper.processPatchSet (event, Callback { *this });

            // A host asks for every value with patch:Get (Ardour, when it shows its
            // controls): the answer goes out with this block.
            if ((event->body.type == mLV2_ATOM__Object || event->body.type == mLV2_ATOM__Blank)
                && reinterpret_cast<const LV2_Atom_Object_Body*> (event + 1)->otype == mLV2_PATCH__Get)
                reportAllValues = true;

            playHead.readNewInfo (event);
]==])

velk_mend(lv2 "LV2 values to host: reported" [==[
        ports.prepareToWrite();
        auto* forge = ports.forge.get();
]==] [==[
        if (reportAllValues)
            parameters.reportAll();

        hasRun = true;

        ports.prepareToWrite();
        auto* forge = ports.forge.get();
]==])

velk_mend(lv2 "LV2 values to host: integers" [==[
                lv2_atom_forge_key (forge, patchSetHelper.mLV2_PATCH__value);
                lv2_atom_forge_float (forge, [&]
                {
                    if (auto* rangedParam = dynamic_cast<const RangedAudioParameter*> (&param))
                        return rangedParam->convertFrom0to1 (rangedParam->getValue());

                    return param.getValue();
                }());
]==] [==[
                lv2_atom_forge_key (forge, patchSetHelper.mLV2_PATCH__value);
                const auto plainValue = [&]
                {
                    if (auto* rangedParam = dynamic_cast<const RangedAudioParameter*> (&param))
                        return rangedParam->convertFrom0to1 (rangedParam->getValue());

                    return param.getValue();
                }();

                if (ParameterStorage::isInteger (param))
                    lv2_atom_forge_int (forge, roundToInt (plainValue));
                else
                    lv2_atom_forge_float (forge, plainValue);
]==])

velk_mend(lv2 "LV2 MIDI echo" [==[
        for (const auto meta : midi)
        {
            const auto bytes = static_cast<uint32_t> (meta.numBytes);
            lv2_atom_forge_frame_time (forge, meta.samplePosition);
            lv2_atom_forge_atom (forge, bytes, mLV2_MIDI__MidiEvent);
            lv2_atom_forge_write (forge, meta.data, bytes);
        }
]==] [==[
        // After processing, the buffer still holds the incoming events when the plug-in
        // makes no MIDI of its own; the output port is then for parameter messages only.
        if (processor->producesMidi())
        {
            for (const auto meta : midi)
            {
                const auto bytes = static_cast<uint32_t> (meta.numBytes);
                lv2_atom_forge_frame_time (forge, meta.samplePosition);
                lv2_atom_forge_atom (forge, bytes, mLV2_MIDI__MidiEvent);
                lv2_atom_forge_write (forge, meta.data, bytes);
            }
        }
]==])

velk_mend(lv2 "LV2 values to host: restored program" [==[
            processor->setCurrentProgram (programIndex);
            return LV2_STATE_SUCCESS;
]==] [==[
            processor->setCurrentProgram (programIndex);
            restoredSinceRun = true;
            return LV2_STATE_SUCCESS;
]==])

velk_mend(lv2 "LV2 values to host: restored state" [==[
        processor->setStateInformation (block.getData(), (int) block.getSize());

        return LV2_STATE_SUCCESS;
]==] [==[
        processor->setStateInformation (block.getData(), (int) block.getSize());
        restoredSinceRun = true;

        return LV2_STATE_SUCCESS;
]==])

velk_mend(lv2 "LV2 values to host: members" [==[
    std::atomic<bool> shouldSendStateChange { false };
]==] [==[
    std::atomic<bool> shouldSendStateChange { false };
    std::atomic<bool> restoredSinceRun { false };
    bool hasRun = false; // audio thread only
]==])

velk_mend(lv2 "LV2 values to host: patch:Get" [==[
    X (LV2_PATCH__Set)
    X (LV2_STATE__StateChanged)
]==] [==[
    X (LV2_PATCH__Set)
    X (LV2_STATE__StateChanged)
    X (LV2_ATOM__Object)
    X (LV2_ATOM__Blank)
    X (LV2_PATCH__Get)
]==])

velk_write_mended("${VELK_MENDED_MODULE}/LV2/juce_LV2_Client.cpp" "${lv2}")

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${velk_client_source}/VST3/juce_VST3_Wrapper.cpp" "${velk_client_source}/LV2/juce_LV2_Client.cpp")

# The VST3 and LV2 targets compile the mended copy in place of Debian's file.
foreach(format VST3 LV2)
    set(original "${velk_client_source}/juce_audio_plugin_client_${format}.cpp")
    get_target_property(sources juce_audio_plugin_client_${format} INTERFACE_SOURCES)
    list(FIND sources "${original}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "juce_audio_plugin_client_${format} does not list ${original}")
    endif()
    list(REMOVE_AT sources ${at})
    list(INSERT sources ${at} "${VELK_MENDED_MODULE}/juce_audio_plugin_client_${format}.cpp")
    set_property(TARGET juce_audio_plugin_client_${format} PROPERTY INTERFACE_SOURCES "${sources}")
endforeach()
