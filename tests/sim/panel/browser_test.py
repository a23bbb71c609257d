#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The front panel page in a real browser (Chromium, driven by Selenium): it shows the run's source
and reading, follows a program's change live, its LOCAL and ZERO CHECK keys change what a program
then reads through the GPIB API, and a request without the secret or for another Host is refused.

browser_test.py BUILD_DIR [--screenshot PNG]; exits 77 (skipped) when the browser or Selenium is
not installed."""
import ctypes
import http.client
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

SKIPPED = 77


def skip(why):
    print(f"skipped: {why}")
    sys.exit(SKIPPED)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
except ImportError:
    skip("python3-selenium is not installed")
CHROMIUM = shutil.which("chromium")
DRIVER = shutil.which("chromedriver")
if CHROMIUM is None or DRIVER is None:
    skip("chromium and chromium-driver are not installed")

build = os.path.abspath(sys.argv[1])
screenshot = sys.argv[sys.argv.index("--screenshot") + 1] if "--screenshot" in sys.argv else None
launcher = os.path.join(build, "picoamp-bench")

# A folder of benches of the test's own: no bench of the user's is seen or touched.
runtime = tempfile.mkdtemp(prefix="panel-test-")
os.chmod(runtime, 0o700)
os.environ["XDG_RUNTIME_DIR"] = runtime
for name in list(os.environ):
    if name.startswith("GPIB_SIM_"):
        del os.environ[name]
os.environ["GPIB_SIM_REAL_TIME"] = "0"

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print(f"FAILED: {what}")
    return condition


def bench(*words):
    return subprocess.run([launcher, *words, "GPIB_SIM_REAL_TIME=0"], capture_output=True, text=True, timeout=30)


# The program: Python calling the simulated driver through ctypes, on the same shared bench.
gpib = ctypes.CDLL(os.path.join(build, "sim", "libgpib.so.0"))
for name in ("ibdev", "ibwrt", "ibrd", "ibonl", "ThreadIbsta", "ThreadIbcnt"):
    getattr(gpib, name).restype = ctypes.c_int
gpib.ibwrt.argtypes = (ctypes.c_int, ctypes.c_char_p, ctypes.c_long)
gpib.ibrd.argtypes = (ctypes.c_int, ctypes.c_void_p, ctypes.c_long)


def write(text):
    gpib.ibwrt(ud, text, len(text))
    assert not gpib.ThreadIbsta() & 0x8000, f"ibwrt {text!r} failed"


def read():
    buffer = ctypes.create_string_buffer(101)
    gpib.ibrd(ud, buffer, 100)
    assert not gpib.ThreadIbsta() & 0x8000, "ibrd failed"
    return buffer.raw[: gpib.ThreadIbcnt()].decode()


driver = None
try:
    made = bench("panel")
    if not check(made.returncode == 0, f"picoamp-bench panel: {made.stderr}"):
        sys.exit(1)
    address = made.stdout.strip()
    check(address.startswith("http://127.0.0.1:") and "\n" not in address, f"one address printed: {address!r}")
    port = int(address.split(":")[2].split("/")[0])
    secret = address.split("key=")[1]
    check(len(secret) >= 32, "a secret of at least 128 bits")
    status = bench("status").stdout
    check(f"page: served at http://127.0.0.1:{port}/" in status, f"status says the page is served: {status}")

    ud = gpib.ibdev(0, 22, 0, 13, 1, 0)
    write(b"C0X")
    write(b"O1X")
    write(b"V0.300X")
    first = read()
    check(first.startswith("NDCA+3.0"), f"the program reads its reading: {first!r}")

    def shown(reply):
        """The display's digits of a reading a program read, in pA (5 1/2 digits)."""
        return f"{float(reply[4:].strip()) * 1e12:+.3f}"

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1440,1000",
                     "--disable-dev-shm-usage"):
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service(DRIVER), options=options)
    driver.get(address)

    def text(element_id):
        return driver.find_element(By.ID, element_id).text

    def lit(element_id):
        return "on" in driver.find_element(By.ID, element_id).get_attribute("class").split()

    def wait(condition, what, seconds=5.0):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                if condition():
                    return True
            except Exception:  # the page still loading
                pass
            time.sleep(0.02)
        return check(False, what)

    check(driver.current_url.rstrip("/") == f"http://127.0.0.1:{port}", "the secret left out of the address bar")
    wait(lambda: text("volts") == "+0.300 V", "the page shows the run's source")
    wait(lambda: text("digits").startswith(shown(first)) and "pA" in text("unit"),
         f"the page shows the reading {shown(first)} pA")
    wait(lambda: lit("a-remote") and not lit("a-zcheck"), "REMOTE lit, ZERO CHECK dark")
    wait(lambda: "ibrd(16, 100)" in text("calls"), "the bus traffic shows the program's read")
    check(str(os.getpid()) in text("calls"), "each call shows its program's pid")

    # A program's change, live.
    changed = time.monotonic()
    write(b"V0.500X")
    second = read()
    wait(lambda: text("volts") == "+0.500 V" and text("digits").startswith(shown(second)), "the page follows the change")
    print(f"the page in the browser behind a program's change: {(time.monotonic() - changed) * 1000:.0f} ms")
    wait(lambda: driver.find_element(By.CSS_SELECTOR, "#chart path").get_attribute("d").count("L") >= 1,
         "the chart draws the readings")
    if screenshot:
        time.sleep(0.3)
        driver.save_screenshot(screenshot)

    # Nothing the browser keeps opens the page, and a page of another origin on the same machine (a
    # server of another user's on another port of 127.0.0.1, the same site) can neither read the bench
    # nor press a key, even when it asks with the browser's credentials.
    check(driver.get_cookies() == [], f"the page stores no cookie: {driver.get_cookies()}")
    panel_window = driver.current_window_handle
    hostile_page = f"""<!DOCTYPE html><title>waiting</title><script>
    (async () => {{
      const said = [];
      try {{ const r = await fetch("http://127.0.0.1:{port}/events", {{credentials: "include"}});
             said.push("events " + r.status); }} catch (e) {{ said.push("events refused"); }}
      for (const key of ["local", "zero-check"]) {{
        try {{ await fetch("http://127.0.0.1:{port}/key", {{method: "POST", body: key, mode: "no-cors",
                                                            credentials: "include"}});
               said.push("posted " + key); }} catch (e) {{ said.push("post refused"); }}
      }}
      document.title = "done: " + said.join(", ");
    }})();
    </script>""".encode()

    class Hostile(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.end_headers()
            self.wfile.write(hostile_page)

        def log_message(self, *args):
            pass

    hostile = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Hostile)
    threading.Thread(target=hostile.serve_forever, daemon=True).start()
    try:
        driver.switch_to.new_window("tab")
        driver.get(f"http://127.0.0.1:{hostile.server_address[1]}/")
        wait(lambda: driver.title.startswith("done"), "the other origin's page ran", 10)
        print(f"the other origin's page: {driver.title}")
        check("events 200" not in driver.title, f"another origin read the bench's events: {driver.title}")
        driver.close()
        driver.switch_to.window(panel_window)
    finally:
        hostile.shutdown()
    time.sleep(0.3)
    check(lit("a-remote") and not lit("a-zcheck"), "another origin's keys changed nothing")
    unchanged = read()
    check(unchanged.startswith("NDCA"), f"the program reads as before another origin's keys: {unchanged!r}")

    # In remote only LOCAL answers; then ZERO CHECK does, and a program reads its effect.
    driver.find_element(By.CSS_SELECTOR, "button[data-key=zero-check]").click()
    wait(lambda: "in remote" in text("said"), "ZERO CHECK in remote is refused")
    driver.find_element(By.CSS_SELECTOR, "button[data-key=local]").click()
    wait(lambda: not lit("a-remote"), "LOCAL puts the instrument in local")
    driver.find_element(By.CSS_SELECTOR, "button[data-key=zero-check]").click()
    wait(lambda: lit("a-zcheck"), "ZERO CHECK lights")
    zeroed = read()
    check(zeroed.startswith("CDCA"), f"the program reads a zero-checked reading: {zeroed!r}")

    # Only the page's own browser may use it.
    def ask(method, path, headers):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        connection.putrequest(method, path, skip_host=True)
        for name, value in headers.items():
            connection.putheader(name, value)
        connection.endheaders()
        answer = connection.getresponse()
        answer.read()
        connection.close()
        return answer

    host = f"127.0.0.1:{port}"
    for what, method, path, headers in (
            ("the page without the secret", "GET", "/", {"Host": host}),
            ("the events without the secret", "GET", "/events", {"Host": host}),
            ("a key without the secret", "POST", "/key", {"Host": host, "Content-Length": "0"}),
            ("the page for another Host", "GET", "/?key=" + secret, {"Host": f"rebound.example:{port}"}),
            ("a key for another Host", "POST", "/key", {"Host": f"localhost:{port}", "X-Panel-Key": secret,
                                                        "Content-Length": "0"})):
        answer = ask(method, path, headers)
        check(answer.status == 403, f"{what}: {answer.status}")
        check(answer.getheader("Access-Control-Allow-Origin") is None, f"{what}: no CORS permission")
    check(ask("GET", "/", {"Host": host, "X-Panel-Key": secret}).status == 200, "the page with its secret")
    gpib.ibonl(ud, 0)
finally:
    if driver is not None:
        driver.quit()
    bench("stop")
    shutil.rmtree(runtime, ignore_errors=True)

if failures:
    print(f"{len(failures)} checks failed")
    sys.exit(1)
print("the page works in the browser")
