/*
 * Loads a VST3 module or an LV2 library at run time, plays the host's side of each format in
 * memory, and puts saved states in and out through the format's own calls. For VST3, a byte stream
 * carries the state both ways; for LV2, store and retrieve callbacks move single properties
 * between the plug-in and the wrapper's own record. Construction must come first, as it resolves
 * the entry points, makes the instance and captures its first state. A check then restores the
 * given bytes, saves, restores what was saved and saves again, and compares the two saves.
 */
#include "tests/fuzz/WrapperState.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <dlfcn.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

namespace velk::fuzz
{
namespace
{
using namespace Steinberg;

void* openLibrary (const std::string& path)
{
    // RTLD_NOW resolves undefined functions here, so an unresolvable one fails the load instead of
    // a later call. RTLD_LOCAL keeps the module's symbols out of the lookup for libraries loaded
    // afterwards.
    void* handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        throw std::runtime_error ("cannot load " + path + ": " + dlerror());
    return handle;
}

// Gives null when the library lacks the name, so callers test the result before calling it.
// Function must match the exported signature exactly, since the cast checks nothing.
template <typename Function> Function symbol (void* library, const char* name)
{
    return reinterpret_cast<Function> (dlsym (library, name));
}

bool sameIid (const TUID a, const TUID b) { return std::memcmp (a, b, sizeof (TUID)) == 0; }

// A host's state stream: bytes in memory, read and written from a position.
class MemoryStream final : public IBStream
{
public:
    MemoryStream() = default;
    MemoryStream (const void* data, std::size_t size)
        : bytes (static_cast<const std::uint8_t*> (data), static_cast<const std::uint8_t*> (data) + size)
    {
    }

    tresult PLUGIN_API queryInterface (const TUID wanted, void** object) override
    {
        // Hands out the pointer without counting a reference, because the stream's lifetime
        // doesn't depend on a count.
        if (sameIid (wanted, FUnknown_iid) || sameIid (wanted, IBStream_iid))
        {
            *object = this;
            return kResultOk;
        }
        *object = nullptr;
        return kNoInterface;
    }
    // The count is fixed: streams live on the stack of state() and restore(), so release() must
    // not delete. The plug-in may use the pointer only until its getState or setState call
    // returns.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        // A seek may have left the position past the end; the min makes that zero bytes available
        // instead of letting the unsigned subtraction wrap.
        const auto available = bytes.size() - std::min (bytes.size(), position);
        // Short reads are normal: with 12 bytes held, position 10 and 8 asked for, 2 are copied. A
        // negative request counts as 0, and the result is still kResultOk, so the reader must look
        // at numBytesRead to notice the end.
        const auto count = (std::size_t) std::clamp<int64> (numBytes, 0, (int64) available);
        if (count > 0)
            std::memcpy (buffer, bytes.data() + position, count);
        position += count;
        if (numBytesRead != nullptr)
            *numBytesRead = (int32) count;
        return kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return kInvalidArgument;
        // Writing overwrites in place and grows the stream only as needed: 4 bytes held, position
        // 2 and 5 written give 7 bytes. A gap left by seeking past the end is filled with zeros.
        if (bytes.size() < position + (std::size_t) numBytes)
            bytes.resize (position + (std::size_t) numBytes);
        std::memcpy (bytes.data() + position, buffer, (std::size_t) numBytes);
        position += (std::size_t) numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }

    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        // Any mode other than set or current counts from the end of the bytes.
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? (int64) position : (int64) bytes.size();
        const int64 target = base + pos;
        // A target before the start is refused with the position unchanged; one past the end is
        // accepted, and read and write deal with it.
        if (target < 0)
            return kInvalidArgument;
        position = (std::size_t) target;
        if (result != nullptr)
            *result = target;
        return kResultOk;
    }

    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos == nullptr)
            return kInvalidArgument;
        *pos = (int64) position;
        return kResultOk;
    }

    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;
};

// The machine name from the running kernel selects the bundle's binary folder, for example
// "x86_64-linux".
std::string architectureFolder()
{
    utsname name{};
    uname (&name);
    return std::string (name.machine) + "-linux";
}

} // namespace

// ---------------------------------------------------------------- VST3

struct Vst3Plugin::Impl
{
    void* library = nullptr;
    IPluginFactory* factory = nullptr;
    Vst::IComponent* component = nullptr;
    // Taken at the end of construction, before any restore, so that restoreInitialState() has a
    // fixed point to go back to.
    std::vector<std::uint8_t> initialState;
};

Vst3Plugin::Vst3Plugin (const std::string& bundle) : impl (std::make_unique<Impl>())
{
    // For "/a/Foo.vst3" the name is "Foo.vst3" and the stem "Foo", so the binary is Foo.so. A path
    // without a slash also works, as npos + 1 is 0. The path must not end in a slash, or the name
    // would be empty.
    const auto name = bundle.substr (bundle.find_last_of ('/') + 1);
    const auto stem = name.substr (0, name.rfind (".vst3"));
    impl->library = openLibrary (bundle + "/Contents/" + architectureFolder() + "/" + stem + ".so");

    // On Linux a host calls ModuleEntry before anything else.
    if (auto entry = symbol<bool (*) (void*)> (impl->library, "ModuleEntry");
        entry == nullptr || ! entry (impl->library))
        throw std::runtime_error ("ModuleEntry failed");
    auto getFactory = symbol<IPluginFactory*(PLUGIN_API*) ()> (impl->library, "GetPluginFactory");
    impl->factory = getFactory != nullptr ? getFactory() : nullptr;
    if (impl->factory == nullptr)
        throw std::runtime_error ("no plug-in factory");

    // Stops at the first audio class that yields a component; a class of another category or a
    // failed createInstance moves on to the next index.
    for (int32 i = 0; i < impl->factory->countClasses() && impl->component == nullptr; ++i)
    {
        PClassInfo info{};
        if (impl->factory->getClassInfo (i, &info) != kResultOk ||
            std::strcmp (info.category, "Audio Module Class") != 0)
            continue;
        void* object = nullptr;
        if (impl->factory->createInstance (info.cid, Vst::IComponent_iid, &object) == kResultOk)
            impl->component = static_cast<Vst::IComponent*> (object);
    }
    // initialize must succeed before the state is read below. It gets a null host context, so the
    // plug-in runs with no host services.
    if (impl->component == nullptr || impl->component->initialize (nullptr) != kResultOk)
        throw std::runtime_error ("no audio component");
    impl->initialState = state();
}

Vst3Plugin::~Vst3Plugin()
{
    if (impl->component != nullptr)
    {
        // Teardown reverses construction: the component is terminated and released, then the
        // factory, and only then ModuleExit runs, since the earlier calls still need the module's
        // code to be active.
        impl->component->terminate();
        impl->component->release();
    }
    if (impl->factory != nullptr)
        impl->factory->release();
    if (auto exit = symbol<bool (*)()> (impl->library, "ModuleExit"))
        exit();
    // The module stays loaded: the framework's threads may still be winding down.
}

std::vector<std::uint8_t> Vst3Plugin::state()
{
    MemoryStream stream;
    impl->component->getState (&stream);
    return stream.bytes;
}

// The stream holds its own copy of the bytes and starts at position 0. The result code is passed
// on uninterpreted.
int Vst3Plugin::restore (const void* data, std::size_t size)
{
    MemoryStream stream (data, size);
    return impl->component->setState (&stream);
}

void Vst3Plugin::restoreInitialState() { restore (impl->initialState.data(), impl->initialState.size()); }

std::string Vst3Plugin::checkRestore (const void* data, std::size_t size)
{
    // The result code is ignored on purpose of the check: a refused blob must also leave a state
    // that saves and restores to itself.
    restore (data, size);
    const auto saved = state();
    if (saved.empty())
        return "no state after the restore";
    restore (saved.data(), saved.size());
    if (state() != saved)
        return "the state saved after a restore does not restore to itself";
    return {};
}

// ---------------------------------------------------------------- LV2

struct Lv2Plugin::Impl
{
    void* library = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle instance = nullptr;
    const LV2_State_Interface* state = nullptr;

    std::map<std::string, LV2_URID> ids;
    // Maps each text to a stable number: the first gets 1, the next 2, and a known text gets its
    // old number back because emplace leaves an existing entry alone. 0 is never handed out. The
    // handle points back to this Impl, which must therefore stay at one address.
    LV2_URID_Map map{this,
                     [] (LV2_URID_Map_Handle handle, const char* name) -> LV2_URID
                     {
                         auto& known = static_cast<Impl*> (handle)->ids;
                         return known.emplace (name, (LV2_URID) known.size() + 1).first->second;
                     }};
    std::int32_t blockLength = 512;
    float sampleRate = 48000.0f;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature{LV2_URID__map, &map};
    LV2_Feature optionsFeature{LV2_OPTIONS__options, nullptr};
    LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    // The null entry ends the list. Plug-in and features share these pointers, so they live in
    // Impl and outlast the instance.
    const LV2_Feature* features[4] = {&mapFeature, &optionsFeature, &boundedFeature, nullptr};

    std::string uri;
    std::string stateKey, programKey;

    // What the next restore's retrieve function hands over.
    struct Property
    {
        LV2_URID key = 0;
        LV2_URID type = 0;
        std::vector<std::uint8_t> value;
    } property;

    // What the last store wrote under the state key.
    std::string stored;
    std::string initialState;

    LV2_URID id (const std::string& name) { return map.map (map.handle, name.c_str()); }
};

Lv2Plugin::Lv2Plugin (const std::string& bundle) : impl (std::make_unique<Impl>())
{
    const auto name = bundle.substr (bundle.find_last_of ('/') + 1);
    const auto stem = name.substr (0, name.rfind (".lv2"));
    impl->library = openLibrary (bundle + "/lib" + stem + ".so");
    auto getDescriptor = symbol<const LV2_Descriptor* (*) (uint32_t)> (impl->library, "lv2_descriptor");
    impl->descriptor = getDescriptor != nullptr ? getDescriptor (0) : nullptr;
    if (impl->descriptor == nullptr)
        throw std::runtime_error ("no LV2 descriptor");
    impl->uri = impl->descriptor->URI;
    impl->stateKey = impl->uri + ":StateString";
    impl->programKey = impl->uri + ":Program";

    // Each option points at a field of Impl rather than a temporary, and the all-zero entry ends
    // the array.
    impl->options = {
        {LV2_OPTIONS_INSTANCE, 0, impl->id (LV2_BUF_SIZE__maxBlockLength), sizeof (std::int32_t),
         impl->id (LV2_ATOM__Int), &impl->blockLength},
        {LV2_OPTIONS_INSTANCE, 0, impl->id (LV2_PARAMETERS__sampleRate), sizeof (float), impl->id (LV2_ATOM__Float),
         &impl->sampleRate},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };
    // Set only once the vector is filled, since a later growth could move its storage and leave
    // this pointer dangling.
    impl->optionsFeature.data = impl->options.data();

    const auto folder = bundle + "/";
    impl->instance = impl->descriptor->instantiate (impl->descriptor, 48000.0, folder.c_str(), impl->features);
    if (impl->instance == nullptr)
        throw std::runtime_error ("the plug-in did not instantiate");
    // extension_data is optional in a descriptor, so a null one ends in the same exception as a
    // missing state interface.
    if (impl->descriptor->extension_data != nullptr)
        impl->state = static_cast<const LV2_State_Interface*> (impl->descriptor->extension_data (LV2_STATE__interface));
    if (impl->state == nullptr)
        throw std::runtime_error ("no state interface");
    impl->initialState = state();
}

Lv2Plugin::~Lv2Plugin()
{
    if (impl->instance != nullptr)
        impl->descriptor->cleanup (impl->instance);
}

std::string Lv2Plugin::state()
{
    // Clearing first means a save that never writes the state key gives an empty text, not the
    // previous one.
    impl->stored.clear();
    // The callback captures nothing so that it converts to a plain C function pointer; Impl
    // arrives through the handle instead.
    const auto store = [] (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type,
                           uint32_t) -> LV2_State_Status
    {
        auto* self = static_cast<Impl*> (handle);
        // Other properties are dropped but still answered with success, so the plug-in's save
        // carries on.
        if (key == self->id (self->stateKey) && type == self->id (LV2_ATOM__String))
            self->stored.assign (static_cast<const char*> (value), size);
        return LV2_STATE_SUCCESS;
    };
    impl->state->save (impl->instance, store, impl.get(), LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, impl->features);
    return impl->stored;
}

int Lv2Plugin::restore (Key key, const void* data, std::size_t size, bool typed)
{
    auto& p = impl->property;
    p.key = impl->id (key == Key::state ? impl->stateKey : impl->programKey);
    // Typed gives String for the state and Int for the program; untyped swaps them. For the
    // program key, typed compares true == false and picks Int, while untyped compares false ==
    // false and picks String.
    p.type = impl->id (typed == (key == Key::state) ? LV2_ATOM__String : LV2_ATOM__Int);
    p.value.assign (static_cast<const std::uint8_t*> (data), static_cast<const std::uint8_t*> (data) + size);

    const auto retrieve = [] (LV2_State_Handle handle, uint32_t wanted, size_t* valueSize, uint32_t* type,
                              uint32_t* flags) -> const void*
    {
        const auto& property = static_cast<Impl*> (handle)->property;
        // Null tells the plug-in the property is absent, so a restore sees just the one key set
        // above.
        if (wanted != property.key)
            return nullptr;
        *valueSize = property.value.size();
        *type = property.type;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        // A zero-length value still needs an address that is no null pointer.
        static const std::uint8_t nothing = 0;
        // The address points into Impl, so it stays valid through the restore call and until the
        // next restore replaces the value.
        return property.value.empty() ? &nothing : property.value.data();
    };
    return impl->state->restore (impl->instance, retrieve, impl.get(), 0, impl->features);
}

void Lv2Plugin::restoreInitialState() { restore (Key::state, impl->initialState.data(), impl->initialState.size()); }

std::string Lv2Plugin::checkRestore (const void* data, std::size_t size)
{
    // Without a first byte there is nothing to choose a key by, so the plug-in isn't touched.
    if (size == 0)
        return {};
    const auto* bytes = static_cast<const std::uint8_t*> (data);
    // Bit 0 picks the program key and bit 1 the wrong type; the other bits are ignored. So 0 is
    // state text as String, 2 the state labelled Int, and 3 the program labelled String.
    const bool program = (bytes[0] & 1) != 0;
    const bool typed = (bytes[0] & 2) == 0;
    // The state text as a host hands it over: with or without its closing zero byte.
    restore (program ? Key::program : Key::state, bytes + 1, size - 1, typed);

    const auto saved = state();
    if (saved.empty())
        return "no state after the restore";
    // Whichever key the input used, the round trip goes through the state text, correctly typed,
    // as that is what state() collects.
    restore (Key::state, saved.data(), saved.size());
    if (state() != saved)
        return "the state saved after a restore does not restore to itself";
    return {};
}

} // namespace velk::fuzz
