"""A compositor's close request, sent on demand: a Wayland socket that passes
every connection through to a compositor unchanged, and follows each one's
requests far enough to know its top-level windows (xdg_toplevel). close()
then sends each of them the close event, as a desktop's close button makes
the compositor do. Weston has no key or button of its own for it.

    with CloseRequests(runtime_folder, "proxy", compositor_socket_path) as closer:
        ... the client runs with WAYLAND_DISPLAY=proxy ...
        closer.close()   # the number of windows asked to close

Messages are framed by their header (object id; size << 16 | opcode), so the
event is put between two of the compositor's, never inside one. File
descriptors go on with the first bytes sent after they came: a message that
carries one is complete only later, so its descriptor is there in time.
"""

import contextlib
import os
import socket
import struct
import threading

WL_DISPLAY_GET_REGISTRY = 1
WL_REGISTRY_BIND = 0
XDG_WM_BASE_GET_XDG_SURFACE = 2
XDG_SURFACE_GET_TOPLEVEL = 1
XDG_TOPLEVEL_CLOSE_EVENT = 1


def _messages(buffer):
    """Splits off the complete messages at the start of buffer: (them, the rest)."""
    end = 0
    while len(buffer) - end >= 8:
        size = struct.unpack_from("=I", buffer, end + 4)[0] >> 16
        if size < 8 or len(buffer) - end < size:
            break
        end += size
    return buffer[:end], buffer[end:]


class _Connection:
    def __init__(self, client, compositor_path):
        self.client = client
        self.compositor = socket.socket(socket.AF_UNIX)
        self.compositor.connect(compositor_path)
        self.client_lock = threading.Lock()  # one writer at a time, at message boundaries
        self.registries, self.wm_bases, self.xdg_surfaces, self.toplevels = set(), set(), set(), set()
        for source, sink, follow in ((client, self.compositor, self._follow_requests),
                                     (self.compositor, client, None)):
            threading.Thread(target=self._pass, args=(source, sink, follow), daemon=True).start()

    def _pass(self, source, sink, follow):
        pending, fds = b"", []
        try:
            while True:
                data, new_fds, _, _ = socket.recv_fds(source, 65536, 64)
                if not data and not new_fds:
                    break
                fds += new_fds
                complete, pending = _messages(pending + data)
                if not complete:
                    continue
                if follow:
                    follow(complete)
                with self.client_lock if sink is self.client else contextlib.nullcontext():
                    sent = socket.send_fds(sink, [complete], fds) if fds else 0
                    sink.sendall(complete[sent:])
                for fd in fds:
                    os.close(fd)
                fds = []
        except OSError:
            pass
        finally:
            for end in (self.client, self.compositor):
                try:
                    end.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def _follow_requests(self, messages):
        at = 0
        while at < len(messages):
            target, size_opcode = struct.unpack_from("=II", messages, at)
            size, opcode = size_opcode >> 16, size_opcode & 0xFFFF
            body = messages[at + 8:at + size]
            if target == 1 and opcode == WL_DISPLAY_GET_REGISTRY:
                self.registries.add(struct.unpack_from("=I", body)[0])
            elif target in self.registries and opcode == WL_REGISTRY_BIND:
                length = struct.unpack_from("=I", body, 4)[0]  # name, then the interface string
                interface = body[8:8 + length - 1].decode()
                new_id = struct.unpack_from("=I", body, 8 + (length + 3) // 4 * 4 + 4)[0]  # after the version
                if interface == "xdg_wm_base":
                    self.wm_bases.add(new_id)
            elif target in self.wm_bases and opcode == XDG_WM_BASE_GET_XDG_SURFACE:
                self.xdg_surfaces.add(struct.unpack_from("=I", body)[0])
            elif target in self.xdg_surfaces and opcode == XDG_SURFACE_GET_TOPLEVEL:
                self.toplevels.add(struct.unpack_from("=I", body)[0])
            at += size

    def close_toplevels(self):
        with self.client_lock:
            for toplevel in self.toplevels:
                self.client.sendall(struct.pack("=II", toplevel, 8 << 16 | XDG_TOPLEVEL_CLOSE_EVENT))
        return len(self.toplevels)


class CloseRequests:
    def __init__(self, runtime, name, compositor_path):
        self.path = os.path.join(runtime, name)
        self.compositor_path = compositor_path
        self.connections = []

    def __enter__(self):
        self.listener = socket.socket(socket.AF_UNIX)
        self.listener.bind(self.path)
        self.listener.listen()
        threading.Thread(target=self._accept, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self.listener.close()
        for connection in self.connections:
            for end in (connection.client, connection.compositor):
                end.close()
        os.remove(self.path)
        return False

    def _accept(self):
        try:
            while True:
                client, _ = self.listener.accept()
                self.connections.append(_Connection(client, self.compositor_path))
        except OSError:
            pass  # the listener closed

    def close(self):
        """Sends every top-level window of every connection the close event;
        returns how many there were."""
        return sum(connection.close_toplevels() for connection in self.connections)
