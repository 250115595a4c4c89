#!/usr/bin/env python3
"""imgcover --html in headless Chromium: the rendered document of the sample's page holds the
totals, the stretch rows, the request lines and, for the address ending in "#cell=15" (the page
points at that cell as the mouse would), the hover text of packet 15 of 0:0-0:63; a screenshot
shows every colour of the legend, and its map is the PNG's pixel for pixel. A larger job (a few thousand cells in 40 stretches, one left
out) is drawn and its last cell described; on a full-size job 0.25 % short the lacked cells
are marks that show at x1; the legend of a page of 10000 stretches says that they follow each
other in the rows; a page of three stations names them all and carries their table.
Then, driven through chromedriver (WebDriver), the
page of imgcover --watch: it stays as it is while the job does not change, reloads itself within
a second of a survey that changed the job, and keeps the zoom the operator chose, under which
the hover text still names the cell pointed at; a watched page of a job that does not change
shows itself stale after five seconds, and fresh again after the next survey. Without Chromium or chromedriver the test is
skipped, except in CI (CI=true), where it fails.

usage: page_test.py IMGCOVER DUMPGEN SOURCE_DIR
"""
import base64
import html.parser
import json
import os
import re
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
import zlib

IMGCOVER, DUMPGEN, SOURCE = sys.argv[1:4]


def fail(message):
    print("imgcover html test: " + message, file=sys.stderr)
    sys.exit(1)


def find_browser():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    if os.environ.get("CI") == "true":
        fail("Chromium is needed in CI: tools/install-deps.sh --ci installs it")
    print("imgcover html test: skipped: no chromium (Debian package chromium)")
    sys.exit(77)


BROWSER = find_browser()
DRIVER = shutil.which("chromedriver")
if DRIVER is None:
    if os.environ.get("CI") == "true":
        fail("chromedriver is needed in CI: tools/install-deps.sh --ci installs chromium-driver")
    print("imgcover html test: skipped: no chromedriver (Debian package chromium-driver)")
    sys.exit(77)


def browse(scratch, url, *args):
    profile = tempfile.mkdtemp(prefix="profile.", dir=scratch)
    command = [BROWSER, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--user-data-dir=" + profile, "--force-color-profile=srgb", "--hide-scrollbars",
               "--window-size=1280,1100"]
    if os.geteuid() == 0:
        command.append("--no-sandbox")
    result = subprocess.run(command + list(args) + [url], capture_output=True, timeout=120)
    if result.returncode != 0:
        fail(f"chromium failed ({result.returncode}): {result.stderr.decode()[-2000:]}")
    return result.stdout.decode()


class TextById(html.parser.HTMLParser):
    """The text inside the element of one id, its descendants' included."""
    VOID = {"meta", "br", "img", "input", "link", "hr", "canvas_never"}

    def __init__(self, element_id):
        super().__init__()
        self.id, self.depth, self.parts = element_id, 0, None

    def handle_starttag(self, tag, attrs):
        if tag in self.VOID:
            return
        if self.depth:
            self.depth += 1
        elif dict(attrs).get("id") == self.id and self.parts is None:
            self.depth, self.parts = 1, []

    def handle_endtag(self, tag):
        if self.depth and tag not in self.VOID:
            self.depth -= 1

    def handle_data(self, data):
        if self.depth:
            self.parts.append(data)


def text_of(dom, element_id):
    parser = TextById(element_id)
    parser.feed(dom)
    if parser.parts is None:
        fail(f"no element {element_id} in the document")
    return re.sub(r"\s+", " ", " ".join(parser.parts)).strip()


def decode(png):
    """The width, height and rows (r, g, b, r, g, b, ...) of an 8-bit RGB or RGBA PNG without
    interlacing."""
    if png[:8] != b"\x89PNG\r\n\x1a\n":
        fail("the screenshot is no PNG")
    at, idat = 8, b""
    while at < len(png):
        length, kind = struct.unpack(">I4s", png[at:at + 8])
        body = png[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace:
                fail(f"a screenshot of depth {depth}, colour type {colour}")
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    bpp = 4 if colour == 6 else 3
    stride = width * bpp
    prev = bytearray(stride)
    rows = []
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if f == 1:
                line[x] = (line[x] + a) & 255
            elif f == 2:
                line[x] = (line[x] + b) & 255
            elif f == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line) if bpp == 3 else
                    bytes(v for x in range(0, stride, 4) for v in line[x:x + 3]))
        prev = line
    return width, height, rows


def pixels(png):
    """How many pixels of a PNG (as decode() takes it) have each (r, g, b)."""
    counts = {}
    for row in decode(png)[2]:
        for x in range(0, len(row), 3):
            key = row[x:x + 3]
            counts[key] = counts.get(key, 0) + 1
    return counts


def same_map(scratch, page, png):
    """The page's canvas, at cells of the PNG's size, is the PNG's grid of cells pixel for pixel:
    both draw the one layout of the map."""
    with open(page) as f:
        source = f.read()
    probe = os.path.join(scratch, "canvas.html")
    with open(probe, "w") as f:
        f.write(source.replace("</body>", "<script>document.body.setAttribute('data-map', "
                               "document.getElementById('map').toDataURL());</script>\n</body>"))
    dom = browse(scratch, "file://" + probe, "--dump-dom")
    found = re.search(r'data-map="data:image/png;base64,([^"]+)"', dom)
    if not found:
        fail("the page's canvas could not be read")
    width, height, canvas = decode(base64.b64decode(found[1]))
    with open(png, "rb") as f:
        map_width, map_height, rows = decode(f.read())
    # Right of the PNG's cells its labels (156 pixels), below them its legend (6 + 7 x 16).
    if (width, height) != (map_width - 156, map_height - 118):
        fail(f"the page's map is {width} x {height}, the PNG's cells {map_width - 156} x "
             f"{map_height - 118}")
    for y in range(height):
        if canvas[y] != rows[y][:3 * width]:
            fail(f"row {y} of the page's map is not the PNG's")


class WebDriver:
    """Chromium, headless, driven through chromedriver's WebDriver protocol."""

    def __init__(self, scratch):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        self.driver = subprocess.Popen([DRIVER, f"--port={port}"], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{port}"
        for _ in range(200):
            try:
                self.call("GET", "/status")
                break
            except OSError:
                time.sleep(0.05)
        args = ["--headless", "--disable-gpu", "--window-size=1280,1000",
                "--user-data-dir=" + tempfile.mkdtemp(prefix="profile.", dir=scratch)]
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        caps = {"browserName": "chrome", "goog:chromeOptions": {"binary": BROWSER, "args": args}}
        self.session = self.call("POST", "/session",
                                 {"capabilities": {"alwaysMatch": caps}})["sessionId"]

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, method=method, data=data,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=60) as reply:
            return json.loads(reply.read())["value"]

    def go(self, url):
        self.call("POST", f"/session/{self.session}/url", {"url": url})

    def js(self, script):
        return self.call("POST", f"/session/{self.session}/execute/sync",
                         {"script": script, "args": []})

    def close(self):
        try:
            self.call("DELETE", f"/session/{self.session}")
        finally:
            self.driver.terminate()
            self.driver.wait(10)


def watched_page(scratch):
    job = os.path.join(scratch, "watched")
    shutil.copytree(os.path.join(SOURCE, "examples", "job"), job)
    page = os.path.join(scratch, "watched.html")
    watch = subprocess.Popen([IMGCOVER, "--watch", "--interval=0.2", "--html=" + page, job],
                             stdout=subprocess.PIPE)
    browser = None
    try:
        # Each survey writes the page, then prints its JSON line.
        if not select.select([watch.stdout], [], [], 60)[0] or not watch.stdout.readline():
            fail("imgcover --watch printed no JSON line")
        browser = WebDriver(scratch)
        browser.go("file://" + page)
        packets = "return document.getElementById('packets').textContent.replace(/\\s+/g, '')"
        if "stretches4packets" not in browser.js(packets):
            fail(f"the watched page: {browser.js(packets)}")
        # The operator zooms in twice: 1, 2, 3 times.
        browser.js("document.getElementById('zoomin').click();"
                   "document.getElementById('zoomin').click(); window.marker = 1")
        time.sleep(1.5)
        if browser.js("return window.marker") != 1:
            fail("the watched page reloaded itself while the job did not change")
        with open(os.path.join(job, "file_info.txt")) as f:
            info = f.read().splitlines()
        with open(os.path.join(job, "new"), "w") as f:
            f.write("\n".join(info[:2] + ["numfile 4"] + info[3:8]) + "\n")
        os.replace(os.path.join(job, "new"), os.path.join(job, "file_info.txt"))
        start = time.time()
        while "stretches3packets" not in browser.js(packets):
            if time.time() - start > 10:
                fail(f"the watched page did not reload after a survey: {browser.js(packets)}")
            time.sleep(0.1)
        if browser.js("return window.marker") is not None:
            fail("the watched page changed without a reload")
        zoom = browser.js("var c = document.getElementById('map');"
                          "return [c.width, c.getBoundingClientRect().width, "
                          "document.getElementById('zoomed').textContent]")
        if abs(zoom[1] - 3 * zoom[0]) > 1 or not zoom[2].startswith("\u00d73 "):
            fail(f"the zoom was not kept over the reload: {zoom}")
        # Under the zoom, the hover text of packet 15 of the first stretch.
        browser.go(f"file://{page}#cell=15")
        hover = browser.js("return document.getElementById('hover').textContent")
        if not hover.startswith("stretch 0:0-0:63, packet 15: lacked"):
            fail(f"the zoomed page: the hover text of cell 15 is '{hover}'")
    finally:
        if browser is not None:
            browser.close()
        watch.terminate()
        watch.wait(10)
    print(f"imgcover html test: the watched page reloaded {time.time() - start:.1f} s after "
          "a change, its zoom kept")


def stale_page(scratch):
    """A watched page says when the newest dump was written and shows itself stale once no survey
    has come for five seconds (the watch at 0.2 s leaves out every survey of a job that does not
    change), not before; the next survey brings it back fresh."""
    job = os.path.join(scratch, "stale")
    shutil.copytree(os.path.join(SOURCE, "examples", "job"), job)
    page = os.path.join(scratch, "stale.html")
    browser = WebDriver(scratch)
    watch = subprocess.Popen([IMGCOVER, "--watch", "--interval=0.2", "--html=" + page, job],
                             stdout=subprocess.PIPE)
    state = ("var s = document.getElementById('stale'); return [s.hidden, "
             "document.body.classList.contains('stale'), s.textContent, "
             "Date.now() - DATA.surveyed, DATA.stale, "
             "document.getElementById('fresh').textContent]")
    try:
        if not select.select([watch.stdout], [], [], 60)[0] or not watch.stdout.readline():
            fail("imgcover --watch printed no JSON line")
        browser.go("file://" + page)
        hidden, greyed, _, age, after, fresh = browser.js(state)
        if not hidden or greyed or age > after or after != 5000:
            fail(f"the page {age} ms after its survey: stale hidden {hidden}, greyed {greyed}")
        if not re.match(r"newest dump written \d{4}-\d\d-\d\dT[0-9:.]+Z; new bytes last "
                        r"delivered \d{4}-", fresh):
            fail(f"the watched page's freshness: '{fresh}'")
        start = time.time()
        while browser.js(state)[0]:
            if time.time() - start > 15:
                fail("the page of a watch whose job does not change never showed itself stale")
            time.sleep(0.2)
        hidden, greyed, text, age, after, _ = browser.js(state)
        words = re.match(r"Stale: no new survey for (\d+) s", text)
        if not greyed or age < after or not words or int(words[1]) < 5:
            fail(f"the stale page, {age} ms after its survey: greyed {greyed}, '{text}'")
        with open(os.path.join(job, "file_info.txt")) as f:
            info = f.read().splitlines()
        with open(os.path.join(job, "new"), "w") as f:
            f.write("\n".join(info[:2] + ["numfile 4"] + info[3:8]) + "\n")
        os.replace(os.path.join(job, "new"), os.path.join(job, "file_info.txt"))
        start = time.time()
        while browser.js(state)[0] is False:
            if time.time() - start > 10:
                fail("the stale page did not come back fresh after a survey")
            time.sleep(0.1)
    finally:
        browser.close()
        watch.terminate()
        watch.wait(10)


def flow_page(scratch):
    """10000 stretches of one page: too many to begin a row each, they follow each other in the
    rows, and the legend says so instead of "each stretch begins a row"."""
    flow = os.path.join(scratch, "flow")
    os.mkdir(flow)
    names = [f"e_{k // 1024}_{k % 1024}_{k // 1024}_{k % 1024}.txt" for k in range(10000)]
    for name in names:
        open(os.path.join(flow, name), "w").close()
    with open(os.path.join(flow, "file_info.txt"), "w") as f:
        f.write(f"job\nimagesize {10000 * 256}\nnumfile 10000\nSC_S 0\n" + "\n".join(names) + "\n")
    page = os.path.join(scratch, "flow.html")
    subprocess.run([IMGCOVER, "--html=" + page, flow], stdout=subprocess.DEVNULL)
    layout = text_of(browse(scratch, "file://" + page, "--dump-dom"), "layout")
    if "follow each other" not in layout or "begins a row" in layout:
        fail(f"the page of 10000 stretches: the legend says '{layout}'")


def stations_page(scratch):
    """Three stations' jobs of one image: the page names every JOBDIR and carries the vote and
    the stations' table, each row as the JSON report gives that station."""
    with open(os.path.join(scratch, "small.bin"), "wb") as f:
        f.write(os.urandom(300_000))
    dirs = ["north", "south", "east"]
    for seed, name in enumerate(dirs):
        subprocess.run([DUMPGEN, "--pages", "100", "--loss", "0.1", "--seed", str(seed + 11),
                        os.path.join(scratch, "small.bin"), os.path.join(scratch, name)],
                       check=True, stdout=subprocess.DEVNULL)
    subprocess.run([IMGCOVER, "--html=stations.html"] + dirs, cwd=scratch,
                   stdout=subprocess.DEVNULL)
    report = json.loads(subprocess.run([IMGCOVER, "--format=json"] + dirs, cwd=scratch,
                                       capture_output=True).stdout)
    dom = browse(scratch, "file://" + os.path.join(scratch, "stations.html"), "--dump-dom")
    title = re.search(r"<title>([^<]*)</title>", dom)
    if not title or title[1] != "imgcover: north, south, east":
        fail(f"the stations' page is titled {title and title[1]!r}")
    if "<h1>imgcover: north, south, east <span" not in dom:
        fail("the stations' page does not name every JOBDIR in its heading")
    vote = text_of(dom, "vote")
    if not report["vote"] or not vote.startswith("vote: ") or \
            f"; {report['settled']} packets settled" not in vote:
        fail(f"the stations' page: vote '{vote}', the report {report['vote']}, "
             f"{report['settled']} settled")
    table = text_of(dom, "stations")
    for k, station in enumerate(report["stations"]):
        row = " ".join(str(v) for v in (k + 1, station["dumps"], station["copies"],
                                         station["received"], station["only"],
                                         station["disagree"], station["dir"]))
        if row not in table:
            fail(f"the stations' table '{table}' has no row '{row}'")


def full_size_page(scratch):
    """A full-size job 0.25 % short: at x1, as the page opens, each lacked cell is a mark of 5 x 5
    screen pixels, so that the lacked colour covers far more of the screenshot than one pixel a
    lacked cell would."""
    with open(os.path.join(scratch, "full.bin"), "wb") as f:
        f.write(os.urandom(23998976))
    full = os.path.join(scratch, "full")
    subprocess.run([DUMPGEN, "--loss", "0.0025", "--seed", "7", os.path.join(scratch, "full.bin"),
                    full], check=True, stdout=subprocess.DEVNULL)
    page = os.path.join(scratch, "full.html")
    subprocess.run([IMGCOVER, "--html=" + page, full], stdout=subprocess.DEVNULL)
    with open(page) as f:
        source = f.read()
    lacked = int(re.search(r"lacked: <b>(\d+)</b>", source)[1])
    colour = re.search(r"background:#([0-9a-f]{6})\"></span>lacked:", source)[1]
    shot = os.path.join(scratch, "full.png")
    browse(scratch, "file://" + page, "--screenshot=" + shot)
    with open(shot, "rb") as f:
        shown = pixels(f.read()).get(bytes.fromhex(colour), 0)
    if not 200 < lacked < 600 or shown < 15 * lacked:
        fail(f"the full-size page: {lacked} lacked cells show as {shown} pixels of #{colour}")


def main():
    scratch = tempfile.mkdtemp(prefix="imgcover-html.")
    try:
        job = os.path.join(scratch, "job")
        shutil.copytree(os.path.join(SOURCE, "examples", "job"), job)
        page = os.path.join(scratch, "page.html")
        png = os.path.join(scratch, "map.png")
        status = subprocess.run([IMGCOVER, "--html=" + page, "--png=" + png, job],
                                stdout=subprocess.DEVNULL)
        if status.returncode != 1:
            fail(f"the sample: status {status.returncode}")
        with open(page) as f:
            source = f.read()
        if re.search(r"""(src|href)\s*=\s*["'](?!#)""", source) or "http" in source.replace(
                'http-equiv', ''):
            fail("the page refers to something beside it")
        dom = browse(scratch, "file://" + page + "#cell=15", "--dump-dom")
        checks = [
            ("state", "not finished"),
            ("totals", "received 55777 96.74 %"),
            ("totals", "lacked 1877 3.26 %"),
            ("packets", "stretches 4 packets 356 received 344 lacked 12"),
            ("stretches", "0:0-0:63 1 101 97 4 96.04 %"),
            ("stretches", "0:192-0:225 1 53 51 2 96.23 %"),
            ("requests", "0:9-0:10 0:14-0:14 0:19-0:19 0:63-0:63 0:82-0:83 0:142-0:143 "
                         "0:147-0:147 0:154-0:155 0:171-0:172 0:183-0:184 0:199-0:202"),
            ("hover", "stretch 0:0-0:63, packet 15: lacked pages 0:9-0:10, bytes 2445-2607 "
                      "(0x98D-0xA2F)"),
            ("legend", "received from the first pass: 332 received from a later pass: 12 "
                       "received from an entry of another range: 0 lacked: 12 in conflict: 0 "
                       "past the image: 1 not covered (163 bytes a cell): 0"),
            ("notes", "none"),
        ]
        for element, expected in checks:
            if expected not in text_of(dom, element):
                fail(f"{element}: '{text_of(dom, element)}' does not hold '{expected}'")
        shot = os.path.join(scratch, "shot.png")
        browse(scratch, "file://" + page, "--screenshot=" + shot)
        with open(shot, "rb") as f:
            counts = pixels(f.read())
        legend = re.findall(r"<span class=\"sw\" style=\"background:#([0-9a-f]{6})\"", source)
        if len(legend) != 7:
            fail(f"the legend has {len(legend)} colours, not 7")
        for colour in legend:
            if counts.get(bytes.fromhex(colour), 0) < 150:
                fail(f"the screenshot shows colour #{colour} in "
                     f"{counts.get(bytes.fromhex(colour), 0)} pixels")

        same_map(scratch, page, png)

        # A larger job with a stretch left out: thousands of cells, an uncovered part at the end.
        with open(os.path.join(scratch, "image.bin"), "wb") as f:
            f.write(os.urandom(1_000_000))
        big = os.path.join(scratch, "big")
        subprocess.run([DUMPGEN, "--pages", "100", "--loss", "0.05", "--seed", "3",
                        os.path.join(scratch, "image.bin"), big], check=True,
                       stdout=subprocess.DEVNULL)
        info_path = os.path.join(big, "file_info.txt")
        with open(info_path) as f:
            info = f.read().splitlines()
        entries = info[4:]
        with open(info_path, "w") as f:
            f.write("\n".join(info[:2] + [f"numfile {len(entries) - 1}", info[3]] +
                              entries[:-1]) + "\n")
        big_page = os.path.join(scratch, "big.html")
        subprocess.run([IMGCOVER, "--html=" + big_page, big], stdout=subprocess.DEVNULL)
        with open(big_page) as f:
            cells = sum(int(n) for n in re.findall(r"^\[\d+(?:,-?\d+){8},(\d+),'", f.read(), re.M))
        dom = browse(scratch, f"file://{big_page}#cell={cells - 1}", "--dump-dom")
        hover = text_of(dom, "hover")
        last = re.fullmatch(r"not covered by any entry pages (\d+):(\d+)-3:834, bytes (\d+)-999999 "
                            r"\(0x[0-9A-F]+-0xF423F\)", hover)
        if not last or int(last[1]) * 1024 + int(last[2]) != int(last[3]) // 256:
            fail(f"the larger job: the last of {cells} cells reads '{hover}'")
        rows = text_of(dom, "stretches").count("%")
        if rows != len(entries) - 1:
            fail(f"the larger job: {rows} stretch rows, not {len(entries) - 1}")
        full_size_page(scratch)
        flow_page(scratch)
        stations_page(scratch)
        watched_page(scratch)
        stale_page(scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("imgcover html test: totals, rows, requests, hover text and legend colours in Chromium")


main()
