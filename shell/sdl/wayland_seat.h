// Whether the Wayland compositor SDL would reach has a seat (a wl_seat: the
// keyboard and pointer of the one person at the screen), asked of the
// compositor before SDL is started.
//
//     if (waylandLacksSeat()) ...   // a compositor answers, and it has no seat
//
// SDL 2.26's Wayland driver dies in SDL_Init on a compositor without a seat
// (a headless one), so the piece looks first and keeps SDL off it. The
// connection is the one SDL would make: WAYLAND_DISPLAY, else wayland-0, in
// XDG_RUNTIME_DIR unless the name is a path. False where nothing answers:
// that is SDL's to find out and say.
#pragma once

bool waylandLacksSeat();
