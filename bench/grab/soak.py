#!/usr/bin/env python3
"""A long run: does vistrel-grab hold on to memory or files from page to page?

One run over N pages (default 500) of the Python documentation Debian installs
(python3.11-doc, all its pages in path order, again from the start when the list is longer),
captured to PNG into a scratch folder. While it runs, the resident memory and the open files of
the whole process tree (the program, the engine's processes, the virtual display) are read as
the report reaches 50 pages and again at the end of the list, each the median of a few
readings 50 ms apart so that one page's image does not decide it. Goal: memory after N pages no
more than 1.2 times after 50, the open files the same.

  soak.py [--grab build/src/grab/vistrel-grab] [--pages 500] [--jobs 1]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import grab_bench  # noqa: E402

DOCS = "/usr/share/doc/python3.11/html"


def open_files(root):
    total = 0
    for pid in grab_bench.tree_pids(root):
        try:
            total += len(os.listdir("/proc/%d/fd" % pid))
        except OSError:
            pass
    return total


def reading(root):
    rss, files = [], []
    for _ in range(7):
        rss.append(grab_bench.tree_rss_kb(root))
        files.append(open_files(root))
        time.sleep(0.05)
    return statistics.median(rss) / 1024, statistics.median(files)


def done_pages(report):
    try:
        with open(report) as f:
            return sum(1 for _ in f)
    except OSError:
        return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--grab", default="build/src/grab/vistrel-grab")
    ap.add_argument("--pages", type=int, default=500)
    ap.add_argument("--jobs", type=int, default=1)
    args = ap.parse_args()
    pages = []
    for folder, _, files in os.walk(DOCS):
        pages += [os.path.join(folder, f) for f in files if f.endswith(".html")]
    pages.sort()
    if not pages:
        sys.exit("no pages in %s (bench/grab/setup.sh)" % DOCS)
    pages = (pages * (args.pages // len(pages) + 1))[:args.pages]
    work = tempfile.mkdtemp(prefix="vistrel-soak-")
    try:
        listing, report, out = (os.path.join(work, n) for n in ("list.txt", "report.jsonl", "out"))
        os.mkdir(out)
        with open(listing, "w") as f:
            f.write("".join(p + "\n" for p in pages))
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        command = [args.grab, "--list", listing, "-o", out + "/", "--report", report, "--quiet",
                   "--jobs", str(args.jobs)]
        start = time.monotonic()
        proc = subprocess.Popen(command, env=env, stderr=subprocess.DEVNULL)
        marks = {}
        # The last reading comes a few pages before the end, while the run still holds them.
        last = max(51, args.pages - 10)
        for mark in (50, last):
            while proc.poll() is None and done_pages(report) < mark:
                time.sleep(0.05)
            if proc.poll() is None:
                marks[mark] = reading(proc.pid)
        proc.wait()
        seconds = time.monotonic() - start
        saved = sum(1 for l in open(report) if '"result":"saved"' in l)
        print("vistrel-grab --jobs %d: %d of %d pages saved in %.0f s (%.1f pages/min)" %
              (args.jobs, saved, args.pages, seconds, saved * 60 / seconds))
        for mark, (rss, files) in sorted(marks.items()):
            print("  after %4d pages: %7.0f MiB resident, %4d open files" % (mark, rss, files))
        if len(marks) == 2:
            (a, fa), (b, fb) = (marks[50], marks[last])
            print("  memory ratio %.2f (goal <= 1.2), open files %+d (goal 0)" % (b / a, fb - fa))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
