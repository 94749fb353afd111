// fake_logind: the part of logind's Manager that a shutdown shows, on the system bus (a private
// dbus-daemon through DBUS_SYSTEM_BUS_ADDRESS in tests).
//
//   fake_logind --ready-file FILE --call-log FILE
//
// Owns org.freedesktop.login1 and serves /org/freedesktop/login1 with the interface
// org.freedesktop.login1.Manager: the property PreparingForShutdown (false at first) and the
// signal PrepareForShutdown. SIGUSR1 starts a shutdown as logind does: the property turns true
// and PrepareForShutdown(true) is sent. Each property read appends "get <interface> <name>" and
// a shutdown "signal PrepareForShutdown true" to the call log. FILE of --ready-file appears once
// the name is owned; SIGINT or SIGTERM end the program.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

constexpr const char* kIntrospection =
    "<node>"
    "  <interface name='org.freedesktop.login1.Manager'>"
    "    <property name='PreparingForShutdown' type='b' access='read'/>"
    "    <signal name='PrepareForShutdown'><arg name='start' type='b'/></signal>"
    "  </interface>"
    "</node>";

struct State {
    std::string ready_file;
    std::string call_log;
    GMainLoop* loop = nullptr;
    GDBusConnection* bus = nullptr;
    bool preparing = false;
};

void log_line(const State& st, const std::string& line) {
    std::ofstream(st.call_log, std::ios::app) << line << std::endl;
}

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* name,
                       GError** error, gpointer data) {
    auto* st = static_cast<State*>(data);
    log_line(*st, std::string("get ") + interface + " " + name);
    if (std::string(name) == "PreparingForShutdown") return g_variant_new_boolean(st->preparing);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
}

const GDBusInterfaceVTable kVTable = {nullptr, get_property, nullptr, {}};

void on_bus(GDBusConnection* bus, const gchar*, gpointer data) {
    auto* st = static_cast<State*>(data);
    st->bus = bus;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    g_dbus_connection_register_object(bus, "/org/freedesktop/login1", info->interfaces[0], &kVTable, st, nullptr,
                                      nullptr);
    g_dbus_node_info_unref(info);
}

void on_name(GDBusConnection*, const gchar*, gpointer data) {
    auto* st = static_cast<State*>(data);
    const std::string tmp = st->ready_file + ".tmp";
    std::ofstream(tmp) << "{}" << std::endl;
    std::rename(tmp.c_str(), st->ready_file.c_str());
}

void on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
    std::fprintf(stderr, "fake_logind: the name org.freedesktop.login1 could not be owned\n");
    g_main_loop_quit(static_cast<State*>(data)->loop);
}

gboolean on_shutdown(gpointer data) {
    auto* st = static_cast<State*>(data);
    st->preparing = true;
    if (st->bus)
        g_dbus_connection_emit_signal(st->bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                      "PrepareForShutdown", g_variant_new("(b)", TRUE), nullptr);
    log_line(*st, "signal PrepareForShutdown true");
    return G_SOURCE_CONTINUE;
}

gboolean on_stop(gpointer data) {
    g_main_loop_quit(static_cast<State*>(data)->loop);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    State st;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--ready-file") st.ready_file = argv[i + 1];
        else if (a == "--call-log") st.call_log = argv[i + 1];
    }
    if (st.ready_file.empty() || st.call_log.empty()) {
        std::fprintf(stderr, "usage: fake_logind --ready-file FILE --call-log FILE\n");
        return 2;
    }
    st.loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGUSR1, on_shutdown, &st);
    g_unix_signal_add(SIGTERM, on_stop, &st);
    g_unix_signal_add(SIGINT, on_stop, &st);
    const guint owner = g_bus_own_name(G_BUS_TYPE_SYSTEM, "org.freedesktop.login1", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus,
                                       on_name, on_name_lost, &st, nullptr);
    g_main_loop_run(st.loop);
    g_bus_unown_name(owner);
    g_main_loop_unref(st.loop);
    return 0;
}
