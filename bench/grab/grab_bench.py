#!/usr/bin/env python3
"""vistrel-grab beside other whole-page capture tools, on the same pages in the same run.

Ten pages of different heights: four made here (1,500 to 20,000 pixels, with a marker band at
top and bottom) and six of the Python documentation Debian installs (python3.11-doc). Each tool
captures them into PNG files at 1280 pixels wide, and into one PDF: vistrel-grab directly, the
other tools (which write images only) through their PNG files joined by img2pdf. For each tool:
seconds per page (wall clock, the tool's start-up included), peak memory (the sum of the
resident memory of the tool's whole process tree, its browser processes and virtual display
included, sampled every 20 ms) and how many pages came out whole.

Every tool starts without a display, as on a server: vistrel-grab brings its own, and
wkhtmltoimage and cutycapt get theirs from xvfb-run, as their users must; chromium runs
headless and is given each page's full height (it captures its window only).

Whole: the image is 1280 wide and as tall as the page: exactly for the made pages (whose block
heights are fixed, so every engine lays them out alike), and their bottom marker is there; for
the documentation within 10 % of the height the web engine of vistrel-grab measured (other
engines set text a little differently; a page cut at an engine's size limit is far shorter). The
heights each tool produced are printed too.

Run bench/grab/setup.sh once first (img2pdf comes with the test set-up, scripts/setup.sh). Usage: grab_bench.py [--grab build/src/grab/vistrel-grab]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

DOCS = "/usr/share/doc/python3.11/html"
DOC_PAGES = ["tutorial/introduction.html", "library/json.html", "howto/logging.html",
             "glossary.html", "library/re.html", "library/functions.html"]
MADE_HEIGHTS = [1500, 4000, 9000, 20000]
WIDTH = 1280
TIMEOUT = 180
MARKER = (255, 0, 255)


def made_page(height):
    blocks = []
    top = 40
    i = 0
    while top < height - 40:
        h = min(600, height - 40 - top)
        colour = "rgb(%d,%d,%d)" % ((i * 53) % 200 + 40, (i * 101 + 60) % 200 + 40, (i * 29 + 120) % 200 + 40)
        blocks.append('<div style="height:%dpx;background:%s;font:18px sans-serif;padding:0 20px;'
                      'box-sizing:border-box;overflow:hidden"><h2>Section %d</h2><p>%s</p></div>'
                      % (h, colour, i, "Text of the section, set in a real font. " * 12))
        top += h
        i += 1
    band = '<div style="height:40px;background:rgb(255,0,255)"></div>'
    return ('<!DOCTYPE html><html><head><meta charset="utf-8"><title>Made page %d</title></head>'
            '<body style="margin:0">%s%s%s</body></html>' % (height, band, "".join(blocks), band))


def tree_pids(root):
    """`root` and every process below it."""
    children = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % pid) as f:
                stat = f.read()
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(pid))
    pids, stack = [], [root]
    while stack:
        p = stack.pop()
        pids.append(p)
        stack.extend(children.get(p, []))
    return pids


def tree_rss_kb(root):
    """Resident memory of `root` and every process below it, in kB."""
    total = 0
    for pid in tree_pids(root):
        try:
            with open("/proc/%d/status" % pid) as f:
                m = re.search(r"VmRSS:\s+(\d+)", f.read())
        except OSError:
            continue
        total += int(m.group(1)) if m else 0
    return total


def run(command, env):
    """Runs one command; answers (seconds, peak kB of its process tree, exit status)."""
    start = time.monotonic()
    proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            start_new_session=True)
    peak = [0]
    done = threading.Event()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], tree_rss_kb(proc.pid))
            done.wait(0.02)

    sampler = threading.Thread(target=sample)
    sampler.start()
    try:
        _, err = proc.communicate(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, 9)
        _, err = proc.communicate()
    seconds = time.monotonic() - start
    done.set()
    sampler.join()
    if proc.returncode != 0:
        sys.stderr.write("  %s -> %d: %s\n" % (os.path.basename(command[0]), proc.returncode,
                                                err.decode(errors="replace").strip()[-300:]))
    return seconds, peak[0], proc.returncode


def png_size_and_bottom(path):
    """(width, height, colour of the bottom row's middle pixel) of a PNG, through netpbm."""
    try:
        out = subprocess.run(["pngtopnm", path], capture_output=True, timeout=120).stdout
    except (OSError, subprocess.TimeoutExpired):
        return None
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", out)
    if not m:
        return None
    w, h = int(m.group(1)), int(m.group(2))
    pixels = out[m.end():]
    i = ((h - 1) * w + w // 2) * 3
    bottom = tuple(pixels[i:i + 3]) if len(pixels) >= i + 3 else None
    return w, h, bottom


def whole(path, page):
    got = png_size_and_bottom(path) if path and os.path.exists(path) else None
    if not got:
        return False
    w, h, bottom = got
    if w != WIDTH or page["height"] is None:
        return False
    if page["made"]:
        return h == page["height"] and bottom == MARKER
    # Other engines set the text a little differently (up to 7 % measured here); a page cut at
    # an engine's size limit comes out far shorter, one padded far longer.
    return abs(h - page["height"]) <= 0.10 * page["height"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--grab", default="build/src/grab/vistrel-grab")
    parser.add_argument("--keep", help="keep the outputs in this folder")
    args = parser.parse_args()
    grab = os.path.abspath(args.grab)
    work = args.keep or tempfile.mkdtemp(prefix="vistrel-grab-bench-")
    os.makedirs(work, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}

    pages = []
    for h in MADE_HEIGHTS:
        path = os.path.join(work, "made-%d.html" % h)
        with open(path, "w") as f:
            f.write(made_page(h))
        pages.append({"name": "made-%d" % h, "url": "file://" + path, "height": h, "made": True})
    for p in DOC_PAGES:
        pages.append({"name": p, "url": "file://" + os.path.join(DOCS, p), "height": None, "made": False})

    results = {}
    heights = {}

    # vistrel-grab: all pages in one run, into a folder and into one PDF; then one run per page.
    out = os.path.join(work, "vistrel-grab")
    os.makedirs(out, exist_ok=True)
    names = []
    # Every tool gets one untimed run first, so that none pays for a cold start of the
    # machine's caches (fonts, libraries, the pages' files) that the next would not.
    run([grab, "-o", os.path.join(work, "warm-up.png"), pages[0]["url"]], env)
    seconds, peak, _ = run([grab, "-o", out] + [p["url"] for p in pages], env)
    # The heights the engine measured, in the order of the pages, from the file names' order
    # of creation.
    files = sorted((os.path.join(out, f) for f in os.listdir(out)), key=os.path.getmtime)
    for page, path in zip(pages, files):
        if not page["made"]:
            got = png_size_and_bottom(path)
            page["height"] = got[1] if got else None
        names.append(path)
    pdf_seconds, pdf_peak, status = run([grab, "-o", os.path.join(work, "vistrel-grab.pdf")] +
                                        [p["url"] for p in pages], env)
    heights["vistrel-grab (one run)"] = [(png_size_and_bottom(f) or (0, 0, None))[1] for f in names]
    results["vistrel-grab (one run)"] = {
        "png": seconds, "peak": peak, "pdf": pdf_seconds, "pdfpeak": pdf_peak,
        "whole": sum(whole(f, p) for f, p in zip(names, pages))}

    def per_page(tool, command_for, extra_env=None):
        folder = os.path.join(work, tool)
        os.makedirs(folder, exist_ok=True)
        total, peak, ok, outputs = 0.0, 0, 0, []
        e = dict(env, **(extra_env or {}))
        run(command_for(pages[0], os.path.join(folder, "warm-up.png")), e)
        for i, page in enumerate(pages):
            path = os.path.join(folder, "%02d.png" % i)
            s, p, _ = run(command_for(page, path), e)
            total += s
            peak = max(peak, p)
            ok += whole(path, page)
            outputs.append(path)
        heights[tool] = [(png_size_and_bottom(o) or (0, 0, None))[1] if os.path.exists(o) else 0
                         for o in outputs]
        result = {"png": total, "peak": peak, "whole": ok}
        # Their road to one PDF: the PNG files joined by img2pdf, which embeds them as they are.
        present = [o for o in outputs if os.path.exists(o)]
        if shutil.which("img2pdf") and present:
            s, p, status = run(["img2pdf", "-o", os.path.join(work, tool + ".pdf")] + present, e)
            if status == 0:
                result["pdf"] = total + s
        return result

    results["vistrel-grab (a run per page)"] = per_page(
        "vistrel-grab-single", lambda page, path: [grab, "--quiet", "-o", path, page["url"]])
    results["vistrel-grab (a run per page)"].pop("pdf", None)
    if shutil.which("wkhtmltoimage"):
        results["wkhtmltoimage"] = per_page(
            "wkhtmltoimage", lambda page, path: ["xvfb-run", "-a", "wkhtmltoimage", "-q", "--width",
                                                 str(WIDTH), page["url"], path])
    if shutil.which("cutycapt"):
        results["cutycapt"] = per_page(
            "cutycapt", lambda page, path: ["xvfb-run", "-a", "cutycapt", "--url=" + page["url"],
                                            "--out=" + path, "--min-width=%d" % WIDTH,
                                            "--max-wait=%d" % (TIMEOUT * 1000)])
    if shutil.which("chromium"):
        results["chromium --headless"] = per_page(
            "chromium", lambda page, path: ["chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                            "--hide-scrollbars", "--no-first-run",
                                            "--user-data-dir=" + os.path.join(work, "chromium-profile"),
                                            "--window-size=%d,%d" % (WIDTH, page["height"] or 1000),
                                            "--screenshot=" + path, page["url"]])

    n = len(pages)
    print("Pages (height in pixels at %d wide):" % WIDTH)
    for p in pages:
        print("  %-28s %s" % (p["name"], p["height"]))
    print()
    print("| tool | PNG files: s/page | one PDF: s/page | peak memory, MB (PNG / PDF) | whole pages |")
    print("|---|---|---|---|---|")
    for tool, r in results.items():
        pdf = "%.2f" % (r["pdf"] / n) if "pdf" in r else "-"
        memory = "%d" % (r["peak"] / 1024)
        if "pdfpeak" in r:
            memory += " / %d" % (r["pdfpeak"] / 1024)
        print("| %s | %.2f | %s | %s | %d of %d |" % (tool, r["png"] / n, pdf, memory, r["whole"], n))
    print()
    print("Heights produced (pixels), page by page in the order above:")
    for tool, hs in heights.items():
        print("  %-28s %s" % (tool, " ".join(str(h) for h in hs)))
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
