/*
 * Opens a connection of its own to the compositor, lets a registry listener set a flag when a
 * wl_seat global is announced, waits one round trip, then closes the connection.
 */
#include "wayland_seat.h"

#include <wayland-client.h>

#include <cstring>

namespace {

void noteGlobal(void* seen, wl_registry*, uint32_t, const char* interface, uint32_t) {
    if (std::strcmp(interface, wl_seat_interface.name) == 0) *static_cast<bool*>(seen) = true;
}

void forgetGlobal(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registryListener{noteGlobal, forgetGlobal};

}  // namespace

bool waylandLacksSeat() {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return false;
    bool seat = false;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &seat);
    // One round trip brings every global the compositor announces.
    const bool answered = wl_display_roundtrip(display) >= 0;
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    // A failed round trip gives false, like no connection at all, leaving the error to SDL.
    return answered && !seat;
}
