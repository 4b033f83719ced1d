"""Headless Chromium for the page's tests, driven over the DevTools protocol.

    with Browser() as browser:           # its own profile, port and process group
        browser.open(url, before_load=script)
        browser.wait_for('document.readyState === "complete"')
        value = browser.evaluate('1 + 1')

TARNWICK_CHROMIUM names the program (default: chromium). Chromium draws with SwiftShader, plays sound into whatever output it finds (a
silent fake one on a machine without sound), and is stopped, with its whole
process group, on every way out of the with block.
"""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

import websocket

CHROMIUM_FLAGS = [
    "--headless=new", "--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
    "--autoplay-policy=no-user-gesture-required", "--disable-gpu-sandbox", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync", "--disable-quic",
    "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0",
]


class TestFailure(Exception):
    pass


class Browser:
    def __init__(self, chromium=os.environ.get("TARNWICK_CHROMIUM", "chromium"), start_timeout=60):
        self.chromium = chromium
        self.start_timeout = start_timeout
        self.process = None
        self.socket = None
        self.next_id = 0
        self.events = []

    def __enter__(self):
        self.profile = tempfile.mkdtemp(prefix="tarnwick-web-chromium-")
        try:
            self.log = open(os.path.join(self.profile, "chromium.log"), "w+")
            self.process = subprocess.Popen(
                [self.chromium, *CHROMIUM_FLAGS, f"--user-data-dir={self.profile}", "about:blank"],
                stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
            self.socket = websocket.create_connection(self._page_socket_url(), timeout=120)
            # A small viewport: SwiftShader draws about 30,000 pixels a second.
            self.call("Emulation.setDeviceMetricsOverride", width=320, height=180, deviceScaleFactor=1,
                      mobile=False, screenWidth=320, screenHeight=180)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        if self.socket is not None:
            self.socket.close()
        if self.process is not None:
            if self.process.poll() is None:
                os.killpg(self.process.pid, signal.SIGTERM)
                try:
                    self.process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    os.killpg(self.process.pid, signal.SIGKILL)
                    self.process.wait()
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
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            reply = json.loads(self.socket.recv())
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise TestFailure(f"{method}: {reply['error']}")
                return reply["result"]
            self.events.append(reply)

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise TestFailure(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def open(self, url, before_load=None):
        """Opens url; before_load runs in the page before any of its scripts."""
        self.call("Page.enable")
        added = None
        if before_load:
            added = self.call("Page.addScriptToEvaluateOnNewDocument", source=before_load)["identifier"]
        self.call("Page.navigate", url=url)
        if added:
            self.call("Page.removeScriptToEvaluateOnNewDocument", identifier=added)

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
                raise TestFailure(f"waited {timeout} s for {what or expression}")
            time.sleep(0.25)

    def click(self, x, y):
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left", clickCount=1)

    def press(self, key, code, key_code):
        for kind in ("rawKeyDown", "keyUp"):
            self.call("Input.dispatchKeyEvent", type=kind, key=key, code=code, windowsVirtualKeyCode=key_code)
