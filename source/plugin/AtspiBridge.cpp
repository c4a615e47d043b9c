#include "plugin/AtspiBridge.h"

#include "plugin/AtspiObjects.h"

#include <juce_events/juce_events.h>

#include <atk-bridge.h>
#include <dbus/dbus.h>
#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace velk::plugin
{
namespace
{
// True when the session bus has the accessibility bus launcher on it. Asked over
// a private connection that is closed at once. With no session bus address there
// is no bus: libdbus would otherwise start one of its own for the display.
bool accessibilityBusRunning()
{
    if (const char* off = std::getenv ("NO_AT_BRIDGE"); off != nullptr && std::strcmp (off, "1") == 0)
        return false;
    if (std::getenv ("AT_SPI_BUS_ADDRESS") != nullptr)
        return true;

    juce::String address = juce::SystemStats::getEnvironmentVariable ("DBUS_SESSION_BUS_ADDRESS", {});
    if (address.isEmpty())
    {
        const auto runtime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
        if (runtime.isEmpty() || ! juce::File (runtime).getChildFile ("bus").exists())
            return false;
        address = "unix:path=" + runtime + "/bus";
    }

    DBusError error;
    dbus_error_init (&error);
    bool running = false;
    if (auto* connection = dbus_connection_open_private (address.toRawUTF8(), &error))
    {
        if (dbus_bus_register (connection, &error))
            running = dbus_bus_name_has_owner (connection, "org.a11y.Bus", &error);
        dbus_connection_close (connection);
        dbus_connection_unref (connection);
    }
    dbus_error_free (&error);
    return running;
}

// ---------------------------------------------------------------- the toolkit

// The toolkit's process-wide calls, answered here as a toolkit answers them: the
// application object, and the bridge's listeners as signal emission hooks.
struct Hook
{
    guint signal;
    gulong hook;
};
std::map<guint, Hook> hooks;
guint nextHook = 1;
AtkUtilClass saved{};

// Event names are "toolkit:Type:signal"; the older "window:create" form is
// refused, so the bridge listens to the window interface's signals instead.
guint addGlobalEventListener (GSignalEmissionHook listener, const gchar* eventType)
{
    guint id = 0;
    gchar** parts = g_strsplit (eventType, ":", 3);
    if (parts[0] != nullptr && parts[1] != nullptr && parts[2] != nullptr)
        if (const GType type = g_type_from_name (parts[1]); type != 0)
            if (const guint signal = g_signal_lookup (parts[2], type); signal != 0)
            {
                id = nextHook++;
                hooks[id] = {signal, g_signal_add_emission_hook (signal, 0, listener, nullptr, nullptr)};
            }
    g_strfreev (parts);
    return id;
}

void removeGlobalEventListener (guint id)
{
    if (const auto it = hooks.find (id); it != hooks.end())
    {
        g_signal_remove_emission_hook (it->second.signal, it->second.hook);
        hooks.erase (it);
    }
}

AtkObject* getRoot() { return atspi::root(); }
const gchar* getToolkitName() { return "JUCE"; }
const gchar* getToolkitVersion() { return JUCE_STRINGIFY (JUCE_MAJOR_VERSION.JUCE_MINOR_VERSION.JUCE_BUILDNUMBER); }

void installToolkit (bool install)
{
    auto* util = static_cast<AtkUtilClass*> (g_type_class_ref (ATK_TYPE_UTIL));
    if (install)
    {
        saved = *util;
        util->add_global_event_listener = addGlobalEventListener;
        util->remove_global_event_listener = removeGlobalEventListener;
        util->get_root = getRoot;
        util->get_toolkit_name = getToolkitName;
        util->get_toolkit_version = getToolkitVersion;
    }
    else
    {
        // Back to what it was: a plug-in's code may be unloaded after this.
        *util = saved;
    }
    g_type_class_unref (util);
}

// ---------------------------------------------------------------- the bridge

// Runs the GLib main context, where the bridge's bus connection lives, from the
// framework's message loop: its file descriptors wake the loop as the display's
// do, and a short timer covers the context's timeouts and sends the changes.
class Bridge : private juce::Timer, public juce::DeletedAtShutdown
{
public:
    Bridge()
    {
        pump();
        startTimer (50);
    }

    ~Bridge() override
    {
        stopTimer();
        for (const auto& [fd, events] : watched)
            juce::LinuxEventLoop::unregisterFdCallback (fd);
        atk_bridge_adaptor_cleanup();
        atspi::clear();
        installToolkit (false);
    }

private:
    void timerCallback() override
    {
        atspi::announceChanges();
        pump();
    }

    // One pass over the ready sources without waiting, then the descriptors the
    // context now waits on, handed to the framework's loop.
    void pump()
    {
        if (pumping)
            return; // a source's callback ran the message loop
        const juce::ScopedValueSetter<bool> guard (pumping, true);
        auto* context = g_main_context_default();
        // In a host whose own loop runs the context on this thread, we are inside
        // it now: that loop serves the bridge, and running it again here would nest.
        if (g_main_context_is_owner (context) || ! g_main_context_acquire (context))
            return;

        gint count = 0;
        for (int round = 0; round < 16; ++round)
        {
            gint priority = 0, timeout = 0;
            g_main_context_prepare (context, &priority);
            count = g_main_context_query (context, priority, &timeout, fds.data(), (gint) fds.size());
            if ((size_t) count > fds.size())
            {
                fds.resize ((size_t) count);
                count = g_main_context_query (context, priority, &timeout, fds.data(), (gint) fds.size());
            }
            for (gint i = 0; i < count; ++i)
                fds[(size_t) i].revents = 0;
            ::poll (reinterpret_cast<pollfd*> (fds.data()), (nfds_t) count, 0);
            if (! g_main_context_check (context, priority, fds.data(), count))
                break;
            g_main_context_dispatch (context);
        }
        g_main_context_release (context);
        watch (count);
    }

    void watch (gint count)
    {
        std::map<int, short> wanted;
        for (gint i = 0; i < count; ++i)
            wanted[fds[(size_t) i].fd] |= (short) fds[(size_t) i].events;
        for (auto it = watched.begin(); it != watched.end();)
        {
            const auto w = wanted.find (it->first);
            if (w == wanted.end() || w->second != it->second)
            {
                juce::LinuxEventLoop::unregisterFdCallback (it->first);
                it = watched.erase (it);
            }
            else
            {
                ++it;
            }
        }
        for (const auto& [fd, events] : wanted)
            if (watched.find (fd) == watched.end())
            {
                watched[fd] = events;
                juce::LinuxEventLoop::registerFdCallback (
                    fd, [this] (int) { pump(); }, events);
            }
    }

    std::vector<GPollFD> fds = std::vector<GPollFD> (8);
    std::map<int, short> watched;
    bool pumping = false;
};

void start (const juce::String& applicationName)
{
    if (! accessibilityBusRunning())
        return;
    // A toolkit in the host process (GTK's) publishes it already; two bridges in
    // one process would fight over the application object.
    if (atk_get_toolkit_name() != nullptr)
        return;
    // Another thread runs the main context: its bus calls would never reach us.
    if (! g_main_context_acquire (g_main_context_default()))
        return;
    g_main_context_release (g_main_context_default());

    atspi::setApplicationName (applicationName);
    installToolkit (true);
    if (atk_bridge_adaptor_init (nullptr, nullptr) != 0)
    {
        installToolkit (false);
        return;
    }
    new Bridge(); // deleted at shutdown
}
} // namespace

void publishToScreenReaders (const juce::String& applicationName)
{
    static bool asked = false;
    if (asked)
        return;
    asked = true;
    // After the window is up: its first paint is not held back by the bus.
    juce::MessageManager::callAsync ([applicationName] { start (applicationName); });
}
} // namespace velk::plugin
