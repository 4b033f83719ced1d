"""The three browser engines the page's tests drive, each with the same face:

    with open_browser("firefox", sound=True) as browser:   # chromium, firefox or webkit
        browser.open(url, before_load=script)                # before_load: not in webkit
        browser.wait_for('document.readyState === "complete"')
        value = browser.evaluate('1 + 1')                    # JSON values; a promise is awaited
        browser.click(x, y); browser.press("Escape")

chromium: headless Chromium (TARNWICK_CHROMIUM, default chromium) over the
    DevTools protocol; it draws with SwiftShader and plays sound into whatever
    output it finds (a silent fake one on a machine without sound), or with
    sound=True into a PulseAudio null sink of its own (a virtual desk whose
    display it does not use): it plays into the sound server that
    PULSE_SERVER names, headless too.
firefox: Firefox ESR (TARNWICK_FIREFOX, default firefox-esr), a real window on
    an X display of its own, over WebDriver BiDi on its websocket.
webkit: WebKitGTK's MiniBrowser (TARNWICK_MINIBROWSER) through WebKitWebDriver
    (TARNWICK_WEBKIT_DRIVER), a W3C WebDriver over HTTP, on an X display of its own.

firefox and webkit run on a virtual desk (harness/virtual_desk.py): an Xvfb and,
with sound=True, a PulseAudio null sink, each on a free number or socket; with
sound=False there is no sound server at all. A browser with a null sink has its
desk as browser.desk (the sink is piece, its monitor piece.monitor). Every
browser, and its desk, is stopped with its whole process group on every way out
of the with block.
"""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

import websocket

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "harness"))
from virtual_desk import VirtualDesk  # noqa: E402


class TestFailure(Exception):
    pass


# The desk's screen: the browsers' windows go full screen on it, and the scene
# is drawn on the CPU, so it is small.
DESK_WIDTH, DESK_HEIGHT = 320, 180

# Key name -> (DevTools code, key code, WebDriver key value).
KEYS = {"Escape": ("Escape", 27, "\ue00c"), "a": ("KeyA", 65, "a")}


def stop_group(process):
    """Ends a process started in a session of its own, with every process of that session."""
    if process is None or process.poll() is not None:
        return
    try:
        os.killpg(process.pid, signal.SIGTERM)
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
    except ProcessLookupError:
        pass


def json_expression(expression):
    """A script whose value is expression's (awaited) value as JSON text."""
    return f"(async () => JSON.stringify(await ({expression})))()"


class Engine:
    name = None

    def evaluate(self, expression):
        text = self._evaluate_json(json_expression(expression))
        return None if text is None else json.loads(text)

    def wait_for(self, expression, timeout=90, what=None):
        """Polls expression until it is truthy and returns its value."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                value = self.evaluate(expression)
            except TestFailure:
                value = None  # the page is still loading
            if value:
                return value
            if time.monotonic() > deadline:
                raise TestFailure(f"{self.name}: waited {timeout} s for {what or expression}")
            time.sleep(0.25)

    def viewport_centre(self):
        return self.evaluate("[Math.floor(innerWidth / 2), Math.floor(innerHeight / 2)]")

    def socket_call(self, method, params, error_of):
        """One command over the engine's websocket (DevTools, or WebDriver BiDi):
        its result, or TestFailure with error_of(reply) where that is an error's text."""
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            reply = json.loads(self.socket.recv())
            if reply.get("id") == self.next_id:
                error = error_of(reply)
                if error:
                    raise TestFailure(error)
                return reply["result"]


# ---- Chromium: DevTools --------------------------------------------------------

CHROMIUM_FLAGS = [
    "--headless=new", "--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
    "--autoplay-policy=no-user-gesture-required", "--disable-gpu-sandbox", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync", "--disable-quic",
    "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0",
]


class Chromium(Engine):
    name = "chromium"

    def __init__(self, extra_flags=(), start_timeout=60, sound=None, **_):
        self.program = os.environ.get("TARNWICK_CHROMIUM", "chromium")
        self.extra_flags = list(extra_flags)
        self.start_timeout = start_timeout
        self.sound = sound
        self.desk = None
        self.process = None
        self.socket = None
        self.next_id = 0

    def __enter__(self):
        self.profile = tempfile.mkdtemp(prefix="tarnwick-web-chromium-")
        try:
            env = None
            if self.sound:
                desk_work = os.path.join(self.profile, "desk")
                os.makedirs(desk_work)
                self.desk = VirtualDesk(desk_work, DESK_WIDTH, DESK_HEIGHT, sound=True).__enter__()
                env = self.desk.program_env()
            self.log = open(os.path.join(self.profile, "chromium.log"), "w+")
            self.process = subprocess.Popen(
                [self.program, *CHROMIUM_FLAGS, *self.extra_flags, f"--user-data-dir={self.profile}", "about:blank"],
                stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True, env=env)
            self.socket = websocket.create_connection(self._page_socket_url(), timeout=120)
            self.set_viewport(320, 180)  # SwiftShader draws about 30,000 pixels a second
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        if self.socket is not None:
            self.socket.close()
        try:
            stop_group(self.process)
        finally:
            if self.desk is not None:
                self.desk.close()
            shutil.rmtree(self.profile, ignore_errors=True)
        return False

    # The port Chromium chose is in DevToolsActivePort once it listens.
    def _page_socket_url(self):
        active_port = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.monotonic() + self.start_timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                self.log.seek(0)
                raise TestFailure(f"chromium exited with {self.process.returncode}: {self.log.read()[-2000:]}")
            try:
                with open(active_port) as f:
                    port, path = int(f.readline()), f.readline().strip()
                browser = websocket.create_connection(f"ws://127.0.0.1:{port}{path}", timeout=30)
                try:
                    browser.send(json.dumps({"id": 1, "method": "Target.getTargets"}))
                    targets = json.loads(browser.recv())["result"]["targetInfos"]
                finally:
                    browser.close()
                page = next(t for t in targets if t["type"] == "page")
                return f"ws://127.0.0.1:{port}/devtools/page/{page['targetId']}"
            except (OSError, ValueError, StopIteration, KeyError, websocket.WebSocketException):
                time.sleep(0.2)
        raise TestFailure("chromium did not open its DevTools port in time")

    def call(self, method, **params):
        return self.socket_call(method, params, lambda reply: "error" in reply and f"{method}: {reply['error']}")

    def _evaluate_json(self, script):
        result = self.call("Runtime.evaluate", expression=script, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise TestFailure(f"chromium: {result['exceptionDetails']}")
        return result["result"].get("value")

    def set_viewport(self, width, height):
        self.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1,
                  mobile=False, screenWidth=width, screenHeight=height)

    def open(self, url, before_load=None):
        """Opens url; before_load runs in the page before any of its scripts."""
        self.call("Page.enable")
        added = None
        if before_load:
            added = self.call("Page.addScriptToEvaluateOnNewDocument", source=before_load)["identifier"]
        self.call("Page.navigate", url=url)
        if added:
            self.call("Page.removeScriptToEvaluateOnNewDocument", identifier=added)

    def click(self, x, y):
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left", clickCount=1)

    def press(self, key):
        code, key_code, _ = KEYS[key]
        for kind in ("rawKeyDown", "keyUp"):
            self.call("Input.dispatchKeyEvent", type=kind, key=key, code=code, windowsVirtualKeyCode=key_code)


# ---- Firefox and WebKit: a window on a desk of their own ----------------------------

def webdriver_actions(x=None, y=None, key=None):
    """The W3C actions (the same in WebDriver BiDi) of a left click at x, y or a key press."""
    if key is not None:
        value = KEYS[key][2]
        return [{"type": "key", "id": "keyboard", "actions": [
            {"type": "keyDown", "value": value}, {"type": "keyUp", "value": value}]}]
    return [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
        {"type": "pointerMove", "x": x, "y": y}, {"type": "pointerDown", "button": 0},
        {"type": "pointerUp", "button": 0}]}]


class DeskBrowser(Engine):
    def __init__(self, sound=True, start_timeout=90, **_):
        self.sound = sound
        self.start_timeout = start_timeout
        self.desk = None
        self.process = None

    def __enter__(self):
        self.work = tempfile.mkdtemp(prefix=f"tarnwick-web-{self.name}-")
        try:
            self.desk = VirtualDesk(self.work, DESK_WIDTH, DESK_HEIGHT, sound=self.sound).__enter__()
            env = self.desk.program_env()
            if not self.sound:
                # No sound server: none of this desk's, and none found elsewhere.
                env["PULSE_SERVER"] = "unix:" + os.path.join(self.work, "no-sound-server")
            self.log = open(os.path.join(self.work, f"{self.name}.log"), "w+")
            self._start(env)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        try:
            self._stop()
        finally:
            stop_group(self.process)
            if self.desk is not None:
                self.desk.close()
            shutil.rmtree(self.work, ignore_errors=True)
        return False

    def spawn(self, args, env):
        # A session of its own: the browser's helper processes end with it.
        return self.desk.spawn(args, env=env, stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)

    def log_tail(self):
        self.log.seek(0)
        return self.log.read()[-2000:]

    def click(self, x, y):
        self.perform(webdriver_actions(x, y))

    def press(self, key):
        self.perform(webdriver_actions(key=key))


# Firefox's profile: no first-run pages or updates, sound without a gesture's
# permission prompt, full screen without its notice's delay.
FIREFOX_PREFS = {
    "browser.shell.checkDefaultBrowser": False, "browser.startup.homepage_override.mstone": "ignore",
    "datareporting.policy.dataSubmissionEnabled": False, "toolkit.telemetry.reportingpolicy.firstRun": False,
    "app.update.disabledForTesting": True, "media.autoplay.default": 0, "media.autoplay.block-webaudio": False,
    "full-screen-api.transition-duration.enter": "0 0", "full-screen-api.transition-duration.leave": "0 0",
    "full-screen-api.warning.timeout": 0,
}


class Firefox(DeskBrowser):
    name = "firefox"

    def _start(self, env):
        profile = os.path.join(self.work, "profile")
        os.makedirs(profile)
        with open(os.path.join(profile, "user.js"), "w") as f:
            for key, value in FIREFOX_PREFS.items():
                f.write(f"user_pref({json.dumps(key)}, {json.dumps(value)});\n")
        self.socket = None
        self.next_id = 0
        self.process = self.spawn([os.environ.get("TARNWICK_FIREFOX", "firefox-esr"), "--no-remote", "--profile",
                                   profile, "--remote-debugging-port", "0", "about:blank"], env)
        # Firefox says on its output where its WebDriver BiDi listens.
        deadline = time.monotonic() + self.start_timeout
        while True:
            match = re.search(r"WebDriver BiDi listening on (ws://\S+)", self.log_tail_all())
            if match:
                break
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise TestFailure(f"firefox did not open its WebDriver BiDi port: {self.log_tail()}")
            time.sleep(0.1)
        # Any Origin header is refused: the socket is for local clients.
        self.socket = websocket.create_connection(match.group(1) + "/session", timeout=120, suppress_origin=True)
        self.call("session.new", capabilities={})
        self.context = self.call("browsingContext.getTree")["contexts"][0]["context"]

    def log_tail_all(self):
        self.log.seek(0)
        return self.log.read()

    def _stop(self):
        if self.socket is not None:
            try:
                self.call("session.end")
            except (TestFailure, OSError, websocket.WebSocketException):
                pass
            self.socket.close()

    def call(self, method, **params):
        return self.socket_call(method, params, lambda reply: reply.get("type") == "error" and
                                f"firefox: {method}: {reply.get('error')}: {reply.get('message')}")

    def _evaluate_json(self, script):
        result = self.call("script.evaluate", expression=script, target={"context": self.context},
                           awaitPromise=True)
        if result["type"] == "exception":
            raise TestFailure(f"firefox: {result['exceptionDetails'].get('text')}")
        return result["result"].get("value")

    def set_viewport(self, width, height):
        self.call("browsingContext.setViewport", context=self.context, viewport={"width": width, "height": height})

    def open(self, url, before_load=None):
        added = None
        if before_load:
            added = self.call("script.addPreloadScript", functionDeclaration=f"() => {{ {before_load} }}")["script"]
        try:
            self.call("browsingContext.navigate", context=self.context, url=url, wait="interactive")
        finally:
            if added:
                self.call("script.removePreloadScript", script=added)

    def perform(self, actions):
        self.call("input.performActions", context=self.context, actions=actions)


class WebKit(DeskBrowser):
    name = "webkit"

    def _start(self, env):
        self.session = None
        with socket.socket() as probe:  # a free port for the driver
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        self.process = self.spawn([os.environ.get("TARNWICK_WEBKIT_DRIVER", "WebKitWebDriver"), f"--port={port}"], env)
        self.base = f"http://127.0.0.1:{port}"
        deadline = time.monotonic() + self.start_timeout
        while True:
            try:
                self.request("GET", "/status")
                break
            except (OSError, TestFailure):
                if self.process.poll() is not None or time.monotonic() > deadline:
                    raise TestFailure(f"WebKitWebDriver did not start: {self.log_tail()}")
                time.sleep(0.1)
        browser = os.environ.get("TARNWICK_MINIBROWSER", "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser")
        options = {"binary": browser, "args": ["--automation"]}
        self.session = self.request("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": options}}})["sessionId"]
        self.request("POST", f"/session/{self.session}/window/rect", {"x": 0, "y": 0, "width": DESK_WIDTH,
                                                                      "height": DESK_HEIGHT})

    def _stop(self):
        if self.session is not None:
            try:
                self.request("DELETE", f"/session/{self.session}", timeout=30)
            except (OSError, TestFailure):
                pass

    def request(self, method, path, body=None, timeout=120):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as reply:
                return json.loads(reply.read())["value"]
        except urllib.error.HTTPError as error:
            raise TestFailure(f"webkit: {method} {path}: {error.read()[:500]!r}") from None

    def _evaluate_json(self, script):
        return self.request("POST", f"/session/{self.session}/execute/sync",
                            {"script": f"return {script};", "args": []})

    def set_viewport(self, width, height):
        self.request("POST", f"/session/{self.session}/window/rect", {"width": width, "height": height})

    def open(self, url, before_load=None):
        if before_load:
            raise TestFailure("webkit: WebDriver has no way to run a script before the page's own")
        self.request("POST", f"/session/{self.session}/url", {"url": url})

    def perform(self, actions):
        self.request("POST", f"/session/{self.session}/actions", {"actions": actions})


ENGINES = {"chromium": Chromium, "firefox": Firefox, "webkit": WebKit}


def open_browser(engine, **options):
    return ENGINES[engine](**options)
