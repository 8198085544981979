#!/usr/bin/env python3
"""Headless Chromium as support staff's browser, driven over its DevTools pipe: loads a page,
optionally clicks one button (accepting the confirmation the page asks for), waits until the
<output> of the clicked button's block shows the agent's answer, and leaves a screenshot and the
page's DOM. Prints {"output": text} (null without a click).

usage: browse_page.py URL SCREENSHOT DOM [SELECTOR]

Nothing is fetched from outside: a profile of its own, background networking off. --no-sandbox
only when running as root, where Chromium will not start without it."""
import base64
import fcntl
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time


class Browser:
    def __init__(self, profile):
        chromium = os.environ.get("QIVO_CHROMIUM") or shutil.which("chromium") or "/usr/bin/chromium"
        args = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--hide-scrollbars", "--user-data-dir=" + profile,
                "--remote-debugging-pipe"]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            args.append("--no-sandbox")
        # The pipe: the browser reads commands on its descriptor 3 and answers on 4.
        to_read, to_write = os.pipe()
        from_read, from_write = os.pipe()
        high = [fcntl.fcntl(fd, fcntl.F_DUPFD, 100) for fd in (to_read, from_write)]
        os.close(to_read)
        os.close(from_write)

        def place():
            os.dup2(high[0], 3)
            os.dup2(high[1], 4)

        self.process = subprocess.Popen(args, preexec_fn=place, pass_fds=(3, 4),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for fd in high:
            os.close(fd)
        self.out = os.fdopen(to_write, "wb", buffering=0)
        self.inp = os.fdopen(from_read, "rb", buffering=0)
        self.buffer = b""
        self.next_id = 0
        self.session = None
        self.events = []

    def _read(self):
        while b"\0" not in self.buffer:
            chunk = self.inp.read(65536)
            if not chunk:
                raise RuntimeError("the browser closed its pipe")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def send(self, method, params=None, session=True):
        self.next_id += 1
        own = self.next_id
        command = {"id": own, "method": method, "params": params or {}}
        if session and self.session:
            command["sessionId"] = self.session
        self.out.write(json.dumps(command).encode() + b"\0")
        while True:
            message = self._read()
            if message.get("id") == own:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message.get("result", {})
            self._event(message)

    def _event(self, message):
        if message.get("method") == "Page.javascriptDialogOpening":
            # Accepted without waiting for the command that is blocked by the dialog.
            self.next_id += 1
            self.out.write(json.dumps({"id": self.next_id, "sessionId": self.session,
                                       "method": "Page.handleJavaScriptDialog",
                                       "params": {"accept": True}}).encode() + b"\0")
        self.events.append(message)

    def wait_for(self, method, limit=30):
        deadline = time.time() + limit
        while time.time() < deadline:
            for i, message in enumerate(self.events):
                if message.get("method") == method:
                    del self.events[: i + 1]
                    return message
            self._event(self._read())
        raise RuntimeError("no " + method)

    def evaluate(self, expression):
        result = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True})
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def close(self):
        try:
            self.send("Browser.close", session=False)
        except RuntimeError:
            pass
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()


def main():
    url, screenshot, dom = sys.argv[1:4]
    selector = sys.argv[4] if len(sys.argv) > 4 else None
    profile = tempfile.mkdtemp(prefix="qivo-chromium-")
    browser = Browser(profile)
    try:
        target = browser.send("Target.createTarget", {"url": "about:blank"}, session=False)
        attached = browser.send("Target.attachToTarget",
                                {"targetId": target["targetId"], "flatten": True}, session=False)
        browser.session = attached["sessionId"]
        browser.send("Page.enable")
        browser.send("Runtime.enable")
        browser.send("Emulation.setDeviceMetricsOverride",
                     {"width": 1400, "height": 900, "deviceScaleFactor": 1, "mobile": False})
        browser.send("Page.navigate", {"url": url})
        browser.wait_for("Page.loadEventFired")
        output = None
        if selector:
            found = json.dumps(selector)
            browser.evaluate(f"document.querySelector({found}).click()")
            read = (f"document.querySelector({found}).closest('div')"
                    ".querySelector('output').textContent")
            deadline = time.time() + 20
            while time.time() < deadline:
                output = browser.evaluate(read)
                if output and output != "Enviando...":
                    break
                time.sleep(0.1)
        shot = browser.send("Page.captureScreenshot", {"format": "png"})
        with open(screenshot, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        with open(dom, "w", encoding="utf-8") as f:
            f.write(browser.evaluate("document.documentElement.outerHTML"))
        print(json.dumps({"output": output}))
    finally:
        browser.close()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
