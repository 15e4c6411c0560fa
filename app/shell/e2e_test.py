#!/usr/bin/env python3
"""The whole road, end to end, driven through WebDriver.

The real program (started by WebKitWebDriver with --automation) against the
S3 emulator on loopback with generated buckets (several listing pages, and a
bucket of hostile names): index through the page's button, search while
indexing runs (answered before indexing ends), wait for the reply, search
through the page's box, check the rows shown, and check that a name that
looks like HTML is shown as text.

Usage (under a display, e.g. xvfb-run -a):
  e2e_test.py QUARVIX OUT_DIR               the test
  e2e_test.py QUARVIX OUT_DIR --memory KEYS  memory of the three processes at
                                            start and after indexing KEYS names
"""
import http.client
import json
import os
import re
import signal
import socket
import subprocess
import shutil
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
S3RVER = os.path.join(ROOT, "tools", "s3server", "node_modules", "s3rver", "bin", "s3rver.js")
SEED = os.path.join(ROOT, "tools", "s3seed.py")
INVENTORY_SEED = os.path.join(ROOT, "tools", "s3inventory_seed.py")

# Keys in the generated bucket. Indexing commits every record on its own,
# which under the sanitizers costs tens of milliseconds a record, so the
# bucket is kept to one listing page; listing across pages is tested against
# the emulator by the S3 client's own tests.
KEYS = 80
BUCKETS = 1
# The bucket whose listing the test holds back until it lets it go: indexing
# cannot end meanwhile, whatever the speed of the machine.
HELD_BUCKET = "hostile"


class Failure(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriver:
    """The few WebDriver commands the test needs, over plain HTTP."""

    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def call(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read() or b"null").get("value")
        except urllib.error.HTTPError as error:
            raise Failure(f"{method} {path}: {error.code} {error.read().decode(errors='replace')}")

    def start(self, binary):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary,
                                                                              "args": ["--automation"]}}}}
        value = self.call("POST", "/session", caps, timeout=120)
        self.session = value["sessionId"]

    def s(self, path):
        return f"/session/{self.session}{path}"

    def find(self, using, value):
        found = self.call("POST", self.s("/elements"), {"using": using, "value": value})
        return [next(iter(e.values())) for e in found]

    def script(self, body, *args):
        return self.call("POST", self.s("/execute/sync"), {"script": body, "args": list(args)})

    def script_async(self, body, *args):
        return self.call("POST", self.s("/execute/async"), {"script": body, "args": list(args)})

    def click(self, element):
        self.call("POST", self.s(f"/element/{element}/click"), {})

    def type(self, element, text):
        self.call("POST", self.s(f"/element/{element}/value"), {"text": text})

    def clear(self, element):
        self.call("POST", self.s(f"/element/{element}/clear"), {})

    def close(self):
        if self.session:
            try:
                self.call("DELETE", self.s(""), timeout=30)
            finally:
                self.session = None


def wait_for(what, predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise Failure(f"timed out waiting for {what}")


def first(driver, candidates, what):
    """The first element matched by the first selector that matches."""
    for using, value in candidates:
        found = driver.find(using, value)
        if found:
            return found[0]
    raise Failure(f"no element for {what}")


class ListingGate:
    """A loopback relay in front of the emulator that holds back the listing
    of one bucket until released. Bytes pass unchanged (the requests stay
    signed for the host the client named); only requests are read, one head
    at a time, to see which bucket they list."""

    def __init__(self, upstream_port, bucket):
        self.upstream = upstream_port
        self.prefix = f"GET /{bucket}?".encode()
        # Request-line starts answered "403 AccessDenied" here instead of upstream.
        self.refused = set()
        self.released = threading.Event()
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.held = threading.Event()  # a listing of the bucket is waiting
        threading.Thread(target=self._accept, daemon=True).start()

    def release(self):
        self.released.set()

    def hold(self, bucket):
        """Holds the next listings of `bucket` until release()."""
        self.prefix = f"GET /{bucket}?".encode()
        self.held.clear()
        self.released.clear()

    def refuse(self, *request_starts):
        self.refused = {start.encode() for start in request_starts}

    def close(self):
        self.released.set()
        self.listener.close()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._relay, args=(client,), daemon=True).start()

    def _relay(self, client):
        try:
            upstream = socket.create_connection(("127.0.0.1", self.upstream))
        except OSError:
            client.close()
            return
        threading.Thread(target=_pipe, args=(upstream, client), daemon=True).start()
        buffered = b""
        try:
            while True:
                while b"\r\n\r\n" not in buffered:
                    chunk = client.recv(65536)
                    if not chunk:
                        return
                    buffered += chunk
                head, _, buffered = buffered.partition(b"\r\n\r\n")
                length = re.search(rb"(?im)^content-length:\s*(\d+)", head)
                length = int(length.group(1)) if length else 0
                while len(buffered) < length:
                    chunk = client.recv(65536)
                    if not chunk:
                        return
                    buffered += chunk
                body, buffered = buffered[:length], buffered[length:]
                if any(head.startswith(start) for start in list(self.refused)):
                    client.sendall(DENIED)
                    continue
                if head.startswith(self.prefix) and not self.released.is_set():
                    self.held.set()
                    self.released.wait(300)
                upstream.sendall(head + b"\r\n\r\n" + body)
        except OSError:
            pass
        finally:
            client.close()
            upstream.close()


_DENIED_BODY = (b'<?xml version="1.0" encoding="UTF-8"?><Error><Code>AccessDenied</Code>'
                b'<Message>Access Denied</Message><RequestId>e2e</RequestId></Error>')
DENIED = (b"HTTP/1.1 403 Forbidden\r\nContent-Type: application/xml\r\nContent-Length: " +
          str(len(_DENIED_BODY)).encode() + b"\r\n\r\n" + _DENIED_BODY)


def _pipe(source, sink):
    try:
        while chunk := source.recv(65536):
            sink.sendall(chunk)
    except OSError:
        pass
    finally:
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def start_emulator(work, buckets=BUCKETS, keys=KEYS, hostile=True):
    data = os.path.join(work, "data")
    subprocess.run([sys.executable, SEED, data, "generate", "--buckets", str(buckets), "--keys", str(keys)] +
                   (["--hostile"] if hostile else []), check=True)
    log = open(os.path.join(work, "s3rver.log"), "w")
    process = subprocess.Popen(["node", "--openssl-legacy-provider", S3RVER, "-d", data, "-a", "127.0.0.1", "-p",
                                "0", "--no-vhost-buckets", "--silent"], stdout=log, stderr=subprocess.STDOUT)
    def port():
        match = re.search(r"listening on 127\.0\.0\.1:(\d+)", open(log.name).read())
        if process.poll() is not None:
            raise Failure("the S3 emulator exited: " + open(log.name).read())
        return match and int(match.group(1))
    return process, wait_for("the S3 emulator", port, 60)


# Records, in the page, when events arrive (through the page's own bridge).
RECORDER = """
const q = window.__QUARVIX__;
window.__e2e = {progress: [], searches: []};
q.listen("index::progress", (e) => window.__e2e.progress.push({t: Date.now(), m: JSON.parse(e.payload.message)}));
q.listen("search::complete", (e) => window.__e2e.searches.push({t: Date.now(), n: JSON.parse(e.payload.message).length}));
return true;
"""


def rss_of_tree(root):
    """Resident memory (MiB) of the program and WebKit's two processes below `root`."""
    children = {}
    names = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            status = open(f"/proc/{entry}/status").read()
        except OSError:
            continue
        fields = dict(line.split(":", 1) for line in status.splitlines() if ":" in line)
        names[int(entry)] = (fields["Name"].strip(), fields.get("VmRSS", "0 kB").split()[0])
        children.setdefault(int(fields["PPid"]), []).append(int(entry))
    out = {}
    stack = [root]
    while stack:
        pid = stack.pop()
        stack.extend(children.get(pid, []))
        name, rss = names.get(pid, ("", "0"))
        for wanted in ("quarvix", "WebKitWebProces", "WebKitNetworkPr"):
            if name.startswith(wanted):
                out[name] = out.get(name, 0) + int(rss) / 1024
    return out


def run(binary, out, memory_keys=None):
    # What an earlier run left (its emulator's buckets above all) goes first.
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    work = out
    if memory_keys:
        emulator, port = start_emulator(work, buckets=max(1, memory_keys // 50000), keys=memory_keys, hostile=False)
    else:
        emulator, port = start_emulator(work)
    gate = None if memory_keys else ListingGate(port, HELD_BUCKET)
    driver_process = None
    driver = None
    # A session's runtime folder is memory-backed, as under a desktop session:
    # the program keeps its index folder there, and the test sees it go.
    runtime = tempfile.mkdtemp(prefix="quarvix-e2e-runtime-", dir="/dev/shm" if os.path.isdir("/dev/shm") else work)
    try:
        home = os.path.join(work, "home")
        os.makedirs(os.path.join(home, ".aws"), exist_ok=True)
        with open(os.path.join(home, ".aws", "credentials"), "w") as f:
            f.write("[e2e]\naws_access_key_id = S3RVER\naws_secret_access_key = S3RVER\n")
        with open(os.path.join(home, ".aws", "config"), "w") as f:
            f.write(f"[profile e2e]\nregion = us-east-1\nendpoint_url = http://127.0.0.1:{gate.port if gate else port}\n")
        tmp = os.path.join(work, "tmp")
        os.makedirs(tmp, exist_ok=True)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("AWS_") and k not in ("WAYLAND_DISPLAY", "ZANTRO_AWS_PROFILE")}
        env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
                   XDG_RUNTIME_DIR=runtime, TMPDIR=tmp, ZANTRO_AWS_PROFILE="e2e", HTTPS_PROXY="http://127.0.0.1:9",
                   HTTP_PROXY="http://127.0.0.1:9", NO_PROXY="127.0.0.1,localhost")
        driver_port = free_port()
        driver_log = open(os.path.join(work, "program.log"), "w")
        driver_process = subprocess.Popen(["WebKitWebDriver", f"--port={driver_port}"], env=env,
                                          stdout=driver_log, stderr=subprocess.STDOUT)
        driver = WebDriver(driver_port)
        wait_for("WebKitWebDriver", lambda: _up(driver), 30)
        driver.start(binary)

        wait_for("the page", lambda: driver.script("return !!window.__QUARVIX__ && document.readyState === 'complete'"),
                 30)
        driver.script(RECORDER)
        if memory_keys:
            return measure_memory(driver, driver_process.pid, memory_keys)
        index_button = wait_for("the index button", lambda: driver.find("css selector", "#index-button") or
                                driver.find("xpath", "//button[contains(normalize-space(.), 'Index S3')]"), 30)[0]
        driver.click(index_button)
        start = wait_for("the confirmation", lambda: [e for e in driver.find(
            "xpath", "//button[normalize-space(.)='Start Indexing']") if _shown(driver, e)], 10)[0]
        driver.click(start)
        started = time.monotonic()

        box = first(driver, [("css selector", "#search-box"), ("css selector", "input[type=text]")], "the search box")

        def rows():
            return driver.script("""
              const body = document.getElementById('results') || document.querySelector('tbody');
              return Array.from(body.querySelectorAll('tr')).map((tr) => ({
                name: tr.querySelector('.col-name').textContent, bucket: tr.querySelector('.col-bucket').textContent,
                text: Array.from(tr.querySelectorAll('td')).map((td) => td.textContent.trim()),
                html: tr.innerHTML}));""")

        # Each wait looks for the answer's own rows: the previous answer may
        # have the same number of rows and still be on screen.
        def search(text, expect):
            driver.clear(box)
            driver.type(box, text)
            shown = []

            def matching():
                shown[:] = [rows()]
                return (shown[0],) if expect(shown[0]) else None  # no rows is an answer too
            try:
                return wait_for(f"rows for {text!r}", matching, 30)[0]
            except Failure as failure:
                raise Failure(f"{failure}; the rows shown: {shown[0] if shown else None}")

        # While the last bucket's listing is held, indexing runs and cannot
        # end: a search is answered from what is committed so far, and a
        # second index_data is refused.
        wait_for("indexing to be under way", lambda: gate.held.is_set() and any(
            p["m"]["objects"] > 0 for p in _recorded(driver)["progress"]), 120)

        # A reload during the run (the view's context menu offers one): the new
        # page asks whether a run goes and shows it, the button disabled.
        driver.script("window.__e2eBeforeReload = true; return true")
        driver.call("POST", driver.s("/refresh"), {})
        wait_for("the reloaded page", lambda: driver.script(
            "return !!window.__QUARVIX__ && document.readyState === 'complete' && !window.__e2eBeforeReload"), 30)
        driver.script(RECORDER)
        reloaded = wait_for("the reloaded page to show the run", lambda: driver.script("""
          const button = document.getElementById('index-button');
          const shown = document.getElementById('in-progress');
          return !!button && button.disabled && button.textContent === 'Indexing...' && !!shown &&
            shown.offsetParent !== null && {date: document.getElementById('indexed-date').textContent,
                                             bar: document.getElementById('index-progress').offsetParent !== null};"""),
                            30)
        if reloaded != {"date": "--", "bar": True}:
            raise Failure(f"the reloaded page during the run: {reloaded}")
        box = first(driver, [("css selector", "#search-box")], "the reloaded page's search box")
        found = search("bench", lambda r: len(r) == 1 and r[0]["name"] == "bench-0")
        if (found[0]["name"], found[0]["bucket"]) != ("bench-0", "bench-0"):
            raise Failure(f"rows for 'bench' during indexing {found}")
        second = driver.script_async("""
          const done = arguments[arguments.length - 1];
          window.__QUARVIX__.invoke("index_data").then(() => done({replied: true}), (e) => done({refused: e instanceof Error ? e.message : String(e)}));""")
        if second != {"refused": "Indexing is already in progress: wait for it to finish before starting it again."}:
            raise Failure(f"a second index_data while one runs: {second}")
        if any(p["m"]["buckets_done"] == p["m"]["buckets_total"] for p in _recorded(driver)["progress"]):
            raise Failure("indexing ended while a bucket's listing was held")
        time.sleep(1)  # the answers to the typed keys have all arrived
        answers_before_end = len(_recorded(driver)["searches"])
        gate.release()

        # The reply: the page leaves its in-progress state and shows the date.
        def finished():
            record = _recorded(driver)
            last = record["progress"][-1]["m"] if record["progress"] else None
            done = last and last["buckets_done"] == last["buckets_total"] and last["buckets_total"] > 0
            in_progress = driver.script(
                "const e = document.getElementById('in-progress'); return !!e && e.offsetParent !== null")
            return done and not in_progress and record
        record = wait_for("indexing to end", finished, 300)
        indexing_seconds = time.monotonic() - started
        # The reloaded page heard the end of the run it did not start: its
        # state cleared, "Last Indexed:" set, and the table follows the box
        # ("bench") instead of the empty query's ten names.
        ended = driver.script("""
          const button = document.getElementById('index-button');
          return {disabled: button.disabled, label: button.textContent,
                  date: document.getElementById('indexed-date').textContent};""")
        if ended["disabled"] or ended["label"] != "Index S3 filenames" or ended["date"] == "--":
            raise Failure(f"the reloaded page after the run: {ended}")
        wait_for("the search after the run", lambda: len(_recorded(driver)["searches"]) > answers_before_end, 30)
        after_end = rows()
        unmatched = [row["name"] for row in after_end
                     if not any(word.startswith("bench") for word in re.split(r"[^a-z0-9]+", row["name"].lower()))]
        if not after_end or unmatched:
            raise Failure(f"rows after the run do not match the box 'bench': {after_end}")
        last = record["progress"][-1]
        total_objects = BUCKETS * KEYS + _hostile_count()
        # Buckets are listed side by side: the last one active may be any of them.
        totals = {k: v for k, v in last["m"].items() if k not in ("bucket", "objects_per_s")}
        if (totals != {"buckets_done": BUCKETS + 1, "buckets_total": BUCKETS + 1, "objects": total_objects}
                or not isinstance(last["m"].get("bucket"), str) or not isinstance(last["m"].get("objects_per_s"), int)):
            raise Failure(f"last progress {last['m']}")
        times = [p["t"] for p in record["progress"]]
        for i in range(len(times)):
            window = [t for t in times if times[i] <= t < times[i] + 1000]
            if len(window) > 11:
                raise Failure(f"more than ten progress events in a second: {len(window)}")

        # Every generated key with the word, each once, in its bucket.
        expected = sorted(k for k in _generated_keys() if "/forecast-" in k)
        if not 0 < len(expected) <= 10:
            raise Failure(f"the generated bucket should hold 1 to 10 forecast keys, not {len(expected)}")
        found = search("forecast", lambda r: sorted(row["name"] for row in r) == expected)
        if sorted((r["name"], r["bucket"]) for r in found) != [(k, "bench-0") for k in expected]:
            raise Failure(f"rows for 'forecast' {found}, expected {expected}")
        name = "misc/<img src=x onerror=alert(1)>.html"
        found = search("onerror", lambda r: len(r) == 1 and r[0]["name"] == name)
        if (found[0]["name"], found[0]["bucket"]) != (name, "hostile") or "<img" in found[0]["html"]:
            raise Failure(f"the HTML-looking name is not shown as text: {found}")
        images = driver.script("return document.querySelectorAll('tbody img').length")
        if images:
            raise Failure("an <img> from a key was rendered")
        found = search("pwned", lambda r: len(r) == 1 and "pwned" in r[0]["name"])
        if not any("<script>alert('pwned')" in cell for cell in found[0]["text"]):
            raise Failure(f"rows for 'pwned' {found}")
        # Its 200-byte segments are too long to be terms; "long" is one.
        found = search("long", lambda r: len(r) == 1 and len(r[0]["name"]) == 1000)
        if len(found[0]["name"]) != 1000 or not found[0]["name"].endswith("/end.txt"):
            raise Failure(f"the 1,000-byte key {found}")
        found = search("no-such-word-anywhere", lambda r: len(r) == 0)
        # Closing the window (the session's end) removes the index folder.
        if not _index_folders(runtime):
            raise Failure("no index folder in the runtime folder while the program runs")
        driver.close()
        wait_for("the index folder to go", lambda: not _index_folders(runtime), 30)

        # Closed while indexing runs: listing and writer stop, the folder goes.
        driver.start(binary)
        wait_for("the page", lambda: driver.script("return !!window.__QUARVIX__ && document.readyState === 'complete'"),
                 30)
        driver.script(RECORDER)
        driver.click(first(driver, [("css selector", "#index-button")], "the index button"))
        driver.click(wait_for("the confirmation", lambda: [e for e in driver.find(
            "xpath", "//button[normalize-space(.)='Start Indexing']") if _shown(driver, e)], 10)[0])
        wait_for("indexing to be under way", lambda: any(p["m"]["objects"] > 20 for p in _recorded(driver)["progress"]),
                 120)
        closed_at = time.monotonic()
        driver.close()
        wait_for("the index folder to go after closing during indexing", lambda: not _index_folders(runtime), 30)
        print(f"e2e: closed during indexing; index folder gone {time.monotonic() - closed_at:.1f} s later")
        print(f"e2e: indexed {total_objects} objects in {BUCKETS + 1} buckets in {indexing_seconds:.1f} s; "
              f"{len(record['progress'])} progress events")
    finally:
        if gate is not None:
            gate.release()
        if driver is not None:
            try:
                driver.close()
            except Exception as error:  # the session may already be gone
                print(f"closing the session: {error}", file=sys.stderr)
        if driver_process is not None:
            driver_process.send_signal(signal.SIGTERM)
            try:
                driver_process.wait(30)
            except subprocess.TimeoutExpired:
                driver_process.kill()
                driver_process.wait()
        if gate is not None:
            gate.close()
        emulator.send_signal(signal.SIGTERM)
        emulator.wait()
        shutil.rmtree(runtime, ignore_errors=True)


def measure_memory(driver, driver_pid, keys):
    time.sleep(3)  # the page settles
    at_start = rss_of_tree(driver_pid)
    driver.click(first(driver, [("css selector", "#index-button")], "the index button"))
    driver.click(wait_for("the confirmation", lambda: [e for e in driver.find(
        "xpath", "//button[normalize-space(.)='Start Indexing']") if _shown(driver, e)], 10)[0])
    started = time.monotonic()

    def finished():
        progress = _recorded(driver)["progress"]
        last = progress[-1]["m"] if progress else None
        return last and last["buckets_total"] > 0 and last["buckets_done"] == last["buckets_total"]
    wait_for("indexing to end", finished, 7200)
    seconds = time.monotonic() - started
    time.sleep(3)
    after = rss_of_tree(driver_pid)
    print(f"memory (MiB RSS) at start: " + ", ".join(f"{k} {v:.0f}" for k, v in sorted(at_start.items())) +
          f"; total {sum(at_start.values()):.0f}")
    print(f"memory (MiB RSS) after indexing {keys} names ({seconds:.0f} s): " +
          ", ".join(f"{k} {v:.0f}" for k, v in sorted(after.items())) + f"; total {sum(after.values()):.0f}")


def _index_folders(folder):
    return [name for name in os.listdir(folder) if name.startswith("quarvix-index-")]


def _up(driver):
    try:
        return driver.call("GET", "/status", timeout=2) is not None
    except (urllib.error.URLError, ConnectionError, Failure):
        return False


def _shown(driver, element):
    return driver.call("GET", driver.s(f"/element/{element}/displayed"))


def _recorded(driver):
    return driver.script("return window.__e2e")


def _generated_keys():
    """The keys s3seed.py generates for the test's bucket, in its order."""
    sys.path.insert(0, os.path.dirname(SEED))
    import s3seed
    return s3seed.generated_keys(BUCKETS, KEYS)["bench-0"]


def _hostile_count():
    sys.path.insert(0, os.path.dirname(SEED))
    import s3seed
    return len(s3seed.HOSTILE) + len(s3seed.SPECIAL) + 1


class Harness:
    """The emulator with its relay, and the program started through
    WebKitWebDriver as often as a case needs it."""

    def __init__(self, binary, out):
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        self.binary = binary
        self.data = os.path.join(out, "data")
        self.emulator, port = start_emulator(out)
        self.gate = ListingGate(port, "no-bucket-held")
        self.runtime = tempfile.mkdtemp(prefix="quarvix-e2e-runtime-",
                                        dir="/dev/shm" if os.path.isdir("/dev/shm") else out)
        home = os.path.join(out, "home")
        self.config_home = os.path.join(home, ".config")
        os.makedirs(os.path.join(home, ".aws"), exist_ok=True)
        with open(os.path.join(home, ".aws", "credentials"), "w") as f:
            f.write("[e2e]\naws_access_key_id = S3RVER\naws_secret_access_key = S3RVER\n")
        with open(os.path.join(home, ".aws", "config"), "w") as f:
            f.write(f"[profile e2e]\nregion = us-east-1\nendpoint_url = http://127.0.0.1:{self.gate.port}\n")
        tmp = os.path.join(out, "tmp")
        os.makedirs(tmp, exist_ok=True)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("AWS_") and k not in ("WAYLAND_DISPLAY", "ZANTRO_AWS_PROFILE")}
        env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
                   XDG_RUNTIME_DIR=self.runtime, TMPDIR=tmp, ZANTRO_AWS_PROFILE="e2e",
                   HTTPS_PROXY="http://127.0.0.1:9", HTTP_PROXY="http://127.0.0.1:9", NO_PROXY="127.0.0.1,localhost")
        self.driver_port = free_port()
        self.driver_process = subprocess.Popen(["WebKitWebDriver", f"--port={self.driver_port}"], env=env,
                                               stdout=open(os.path.join(out, "program.log"), "a"),
                                               stderr=subprocess.STDOUT)
        self.driver = WebDriver(self.driver_port)
        wait_for("WebKitWebDriver", lambda: _up(self.driver), 30)

    def start_program(self):
        self.driver.start(self.binary)
        wait_for("the page", lambda: self.driver.script(
            "return !!window.__QUARVIX__ && document.readyState === 'complete'"), 30)
        self.driver.script(RECORDER + "")
        self.driver.script("""
          window.__e2e.outcomes = [];
          window.__QUARVIX__.listen("index::outcome", (e) => window.__e2e.outcomes.push(JSON.parse(e.payload.message)));
          return true;""")

    def program_pid(self):
        """The program's process (a child of WebKitWebDriver)."""
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                status = open(f"/proc/{entry}/status").read()
            except OSError:
                continue
            fields = dict(line.split(":", 1) for line in status.splitlines() if ":" in line)
            if fields["Name"].strip() == "quarvix" and int(fields["PPid"]) == self.driver_process.pid:
                return int(entry)
        return None

    def index(self):
        """Clicks through to a run; returns how many outcomes had come before it."""
        before = len(_recorded(self.driver)["outcomes"])
        self.driver.click(first(self.driver, [("css selector", "#index-button")], "the index button"))
        self.driver.click(wait_for("the confirmation", lambda: [e for e in self.driver.find(
            "xpath", "//button[normalize-space(.)='Start Indexing']") if _shown(self.driver, e)], 10)[0])
        return before

    def wait_for_outcome(self, before):
        def ended():
            outcomes = _recorded(self.driver)["outcomes"]
            in_progress = self.driver.script(
                "const e = document.getElementById('in-progress'); return !!e && e.offsetParent !== null")
            return len(outcomes) > before and not in_progress and outcomes[-1]
        return wait_for("the run's outcome", ended, 300)

    def search(self, text, expect):
        box = first(self.driver, [("css selector", "#search-box")], "the search box")
        self.driver.clear(box)
        self.driver.type(box, text)
        return wait_for(f"rows for {text!r}", lambda: (lambda r: (r,) if expect(r) else None)(self.driver.script("""
          return Array.from(document.querySelectorAll('#results tr')).map((tr) => ({
            name: tr.querySelector('.col-name').textContent, bucket: tr.querySelector('.col-bucket').textContent}));
          """)), 30)[0]

    def page_text(self, element_id):
        return self.driver.script(
            "const e = document.getElementById(arguments[0]); "
            "return e && e.offsetParent !== null ? e.textContent : null", element_id)

    def close(self):
        self.gate.release()
        try:
            self.driver.close()
        except Exception as error:  # the session may already be gone
            print(f"closing the session: {error}", file=sys.stderr)
        self.driver_process.send_signal(signal.SIGTERM)
        try:
            self.driver_process.wait(30)
        except subprocess.TimeoutExpired:
            self.driver_process.kill()
            self.driver_process.wait()
        self.gate.close()
        self.emulator.send_signal(signal.SIGTERM)
        self.emulator.wait()
        shutil.rmtree(self.runtime, ignore_errors=True)


def case_refused_listings(binary, out):
    """One bucket refused among others: the warning names it and the others
    are searchable. Then the bucket list refused: the page says why, keeps
    the previous "Last Indexed" and the previous index answers."""
    harness = Harness(binary, out)
    try:
        harness.start_program()
        harness.gate.refuse(f"GET /{HELD_BUCKET}?")
        outcome = harness.wait_for_outcome(harness.index())
        failed = outcome["buckets_failed"]
        if [(f["bucket"], f["page"], f["reason"]) for f in failed] != [(HELD_BUCKET, 1, "AccessDenied: Access Denied")]:
            raise Failure(f"the outcome of a run with one bucket refused: {outcome}")
        warning = harness.page_text("index-outcome")
        if warning != f"1 of {BUCKETS + 1} buckets could not be listed (AccessDenied: {HELD_BUCKET})":
            raise Failure(f"the warning for one refused bucket: {warning!r}")
        harness.search("bench", lambda r: len(r) == 1 and r[0]["name"] == "bench-0")
        last_indexed = harness.page_text("indexed-date")
        if not last_indexed or last_indexed == "--":
            raise Failure(f"Last Indexed after a run: {last_indexed!r}")

        time.sleep(1.1)  # a later second: a new date would show
        harness.gate.refuse("GET / ")
        outcome = harness.wait_for_outcome(harness.index())
        if outcome["finished_at"] is not None or outcome["list_error"] != "AccessDenied: Access Denied":
            raise Failure(f"the outcome of a run whose bucket list was refused: {outcome}")
        warning = harness.page_text("index-outcome")
        expected = "Could not list buckets: AccessDenied: Access Denied. The previous index is still searchable."
        if warning != expected:
            raise Failure(f"the warning for a refused bucket list: {warning!r}")
        if harness.page_text("indexed-date") != last_indexed:
            raise Failure(f"Last Indexed changed to {harness.page_text('indexed-date')!r} from {last_indexed!r}")
        # Nothing was deleted: the earlier entries still answer.
        harness.search("forecast", lambda r: len(r) > 0 and all(row["bucket"] == "bench-0" for row in r))
        print("e2e: refused bucket and refused bucket list reported; the previous index still answers")
    finally:
        harness.close()


def case_close_during_held_request(binary, out):
    """Closing the window while a listing request gets no answer ends the
    program within 2 s, and its index folder goes."""
    harness = Harness(binary, out)
    try:
        harness.start_program()
        harness.gate.hold("bench-0")
        harness.index()
        wait_for("the listing to be held", harness.gate.held.is_set, 120)
        time.sleep(0.5)  # the request is under way and waiting
        pid = harness.program_pid()
        if pid is None:
            raise Failure("no quarvix process under WebKitWebDriver")
        if not _index_folders(harness.runtime):
            raise Failure("no index folder while the program runs")
        closed_at = time.monotonic()
        def close_session():
            try:
                harness.driver.close()
            except (OSError, Failure, urllib.error.URLError, http.client.HTTPException):
                pass  # the program may end before WebKitWebDriver answers
        threading.Thread(target=close_session, daemon=True).start()

        def ended():
            try:
                state = open(f"/proc/{pid}/status").read()
            except OSError:
                return True
            return "\nState:\tZ" in state
        wait_for("the program to end", ended, 30)
        seconds = time.monotonic() - closed_at
        if seconds > 2:
            raise Failure(f"the program ended {seconds:.1f} s after closing during a held request")
        if _index_folders(harness.runtime):
            raise Failure(f"index folders left behind: {_index_folders(harness.runtime)}")
        print(f"e2e: closed during a held listing request; the program ended {seconds:.2f} s later")
    finally:
        harness.close()


def case_inventory_reports(binary, out):
    """Buckets named in the inventory settings are read from their reports:
    one well-formed report (awkward keys, malformed rows), beside buckets that
    are listed; a corrupt manifest and a checksum that does not match each
    give their line in the outcome, and those buckets are listed instead."""
    harness = Harness(binary, out)
    try:
        settings = os.path.join(harness.config_home, "quarvix", "inventory.json")
        os.makedirs(os.path.dirname(settings), exist_ok=True)
        with open(settings, "w") as f:  # the emulator answers no configuration call: no discovery
            json.dump({"reports": "off"}, f)
        # A delivery an hour old: not stale.
        delivered = time.strftime("%Y-%m-%dT%H-%MZ", time.gmtime(time.time() - 3600))
        report_keys = 30
        seed = [sys.executable, INVENTORY_SEED, harness.data]
        common = ["--keys", str(report_keys), "--date", delivered, "--settings", settings]
        # Reported, not stored: whatever the listing would add is not there,
        # and a key stored but not reported shows the bucket was not listed.
        subprocess.run(seed + ["inv-photos", "--no-objects", "--malformed-rows", "4"] + common, check=True)
        subprocess.run([sys.executable, "-c", "import sys; sys.path.insert(0, sys.argv[1]); import s3seed; "
                        "s3seed.put(sys.argv[2], 'inv-photos', 'only-listed/stray.txt', 1750000000)",
                        os.path.dirname(SEED), harness.data], check=True)
        subprocess.run(seed + ["inv-corrupt", "--corrupt-manifest"] + common, check=True)
        subprocess.run(seed + ["inv-badsum", "--bad-checksum"] + common, check=True)

        harness.start_program()
        outcome = harness.wait_for_outcome(harness.index())
        date = delivered[:10]
        sys.path.insert(0, os.path.dirname(INVENTORY_SEED))
        import s3inventory_seed
        reported = report_keys + len(s3inventory_seed.AWKWARD)
        if outcome.get("inventory") != [{"bucket": "inv-photos", "date": date, "stale": False, "objects": reported,
                                         "skipped_rows": 4}]:
            raise Failure(f"the buckets read from reports: {outcome}")
        notes = {note["bucket"]: note["note"] for note in outcome.get("inventory_notes", [])}
        if sorted(notes) != ["inv-badsum", "inv-corrupt"] or not all(
                note.endswith("; the bucket is listed instead") for note in notes.values()):
            raise Failure(f"the notes of the reports that were not used: {outcome}")
        if outcome["buckets_failed"] or outcome["commit_error"]:
            raise Failure(f"failures in a run from reports: {outcome}")
        dated = {p["m"]["bucket"]: p["m"].get("inventory_date") for p in _recorded(harness.driver)["progress"]
                 if p["m"].get("inventory_date")}
        if set(dated) - {"inv-photos"} or dated.get("inv-photos") not in (None, date):
            raise Failure(f"progress with a report's date for {dated}")
        sources = harness.page_text("index-sources")
        if sources != f"inv-photos from inventory of {date}":
            raise Failure(f"the page's line of buckets read from reports: {sources!r}")
        warning = harness.page_text("index-outcome") or ""
        for expected in ("Inventory report of inv-corrupt: ", "Inventory report of inv-badsum: ",
                         "4 malformed inventory rows skipped (inv-photos)"):
            if expected not in warning:
                raise Failure(f"the warning lacks {expected!r}: {warning!r}")

        # Awkward names decoded, from the report and from the listings alike
        # (the hostile bucket holds names of the same words: left aside).
        def ours(r):
            return sorted((x["name"], x["bucket"]) for x in r if x["bucket"].startswith("inv-"))
        for word, key in (("rocket", "awkward/ümlaut ñandú 🚀 rocket.txt"), ("primer", "awkward/c++ primer.pdf"),
                          ("done", "awkward/100% done.txt"), ("double", "awkward/\"double quoted\" name.txt")):
            want = sorted((key, b) for b in ("inv-badsum", "inv-corrupt", "inv-photos"))
            found = harness.search(word, lambda r, want=want: ours(r) == want)
            if ours(found) != want:
                raise Failure(f"rows for {word!r}: {found}")
        # The bucket read from its report was not listed; its bad rows are not there.
        harness.search("stray", lambda r: len(r) == 0)
        harness.search("malformed", lambda r: len(r) == 0)
        harness.search("bench", lambda r: len(r) == 1 and r[0]["name"] == "bench-0")
        print(f"e2e: inv-photos read from its report of {date} ({reported} objects, 4 rows skipped); "
              "a corrupt manifest and a bad checksum listed instead")
    finally:
        harness.close()


def main(argv):
    memory_keys = None
    if len(argv) == 5 and argv[3] == "--memory":
        memory_keys = int(argv[4])
    elif len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    out = os.path.abspath(argv[2])
    try:
        run(os.path.abspath(argv[1]), out, memory_keys)
        if not memory_keys:
            for case in (case_refused_listings, case_close_during_held_request, case_inventory_reports):
                case(os.path.abspath(argv[1]), os.path.join(out, case.__name__))
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        log = os.path.join(argv[2], "program.log")
        if os.path.exists(log):
            print("--- program output (last 40 lines)", file=sys.stderr)
            print("".join(open(log, errors="replace").readlines()[-40:]), file=sys.stderr)
        return 1
    print("e2e test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
