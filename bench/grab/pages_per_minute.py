#!/usr/bin/env python3
"""Pages per minute over a long list: vistrel-grab in one run, beside the peers started by
xargs -P 2 over the same list, in the same call.

The list is the first N pages (default 100, sorted by path) of the Python documentation Debian
installs (python3.11-doc), captured to PNG at 1280 pixels wide. For each command: pages per
minute (pages saved over wall-clock minutes, start-up included), peak memory (the resident
memory of the whole process tree, browser processes and virtual displays included, sampled
every 20 ms) and pages saved. vistrel-grab runs once per --jobs value given (default 1; a value
other than 1 is passed as --jobs N), and its report gives the median load, capture and save
seconds per page. The peers (wkhtmltoimage, cutycapt) each get one virtual display from
xvfb-run, shared by the two captures xargs keeps in flight.

With --latency MS the pages come from a local web server that answers every request (the
page, its style sheets, scripts and pictures) MS milliseconds late, as a site across a
network does; without it, from the files. From files every tool is bound by the processors
alone, which two cores share; a network makes each tool wait, and pages in flight at once
wait side by side.

Run bench/grab/setup.sh once first. Usage:
  pages_per_minute.py [--grab build/src/grab/vistrel-grab] [--pages 100] [--jobs 1,2,4]
                      [--peers wkhtmltoimage,cutycapt] [--latency MS]
"""

import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile
import threading
import time
from functools import partial
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import grab_bench  # noqa: E402  (shares its process-tree sampler)

DOCS = "/usr/share/doc/python3.11/html"
# A long list takes minutes; the bound is for a run that hangs, not a slow one.
grab_bench.TIMEOUT = 3600


def doc_pages(count):
    pages = []
    for folder, _, files in os.walk(DOCS):
        pages += [os.path.join(folder, f) for f in files if f.endswith(".html")]
    pages.sort()
    if len(pages) < count:
        sys.exit("only %d pages in %s" % (len(pages), DOCS))
    return pages[:count]


class LateHandler(SimpleHTTPRequestHandler):
    latency = 0.0

    def send_head(self):
        time.sleep(self.latency)
        return super().send_head()

    def log_message(self, *args):
        pass


def serve_late(latency_ms):
    """A server of the documentation on 127.0.0.1 whose every answer comes latency_ms late."""
    handler = type("Late", (LateHandler,), {"latency": latency_ms / 1000.0})
    server = ThreadingHTTPServer(("127.0.0.1", 0), partial(handler, directory=DOCS))
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def saved_pngs(folder):
    return sum(1 for f in os.listdir(folder) if f.endswith(".png") and os.path.getsize(os.path.join(folder, f)) > 0)


def line(name, pages, seconds, peak_kb, saved, extra=""):
    print("%-28s %7.1f pages/min  %7.0f MiB peak  %4d/%d saved  %6.1f s%s" %
          (name, saved * 60 / seconds, peak_kb / 1024, saved, pages, seconds, extra), flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--grab", default="build/src/grab/vistrel-grab")
    ap.add_argument("--pages", type=int, default=100)
    ap.add_argument("--jobs", default="1")
    ap.add_argument("--peers", default="wkhtmltoimage,cutycapt")
    ap.add_argument("--latency", type=int, default=None)
    args = ap.parse_args()
    pages = doc_pages(args.pages)
    if args.latency is not None:
        server = serve_late(args.latency)
        base = "http://127.0.0.1:%d/" % server.server_address[1]
        pages = [base + os.path.relpath(p, DOCS) for p in pages]
        print("pages served %d ms late by %s" % (args.latency, base), flush=True)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    work = tempfile.mkdtemp(prefix="vistrel-ppm-")
    try:
        listing = os.path.join(work, "list.txt")
        with open(listing, "w") as f:
            f.write("".join(p + "\n" for p in pages))
        for jobs in [int(j) for j in args.jobs.split(",")]:
            out = os.path.join(work, "grab-%d" % jobs)
            os.mkdir(out)
            report = os.path.join(work, "report-%d.jsonl" % jobs)
            command = [args.grab, "--list", listing, "-o", out + "/", "--report", report, "--quiet",
                       "--timeout", "120"]
            if jobs != 1:
                command += ["--jobs", str(jobs)]
            seconds, peak, _ = grab_bench.run(command, env)
            with open(report) as f:
                lines = [json.loads(l) for l in f if l.strip()]
            parts = {k: statistics.median(l["seconds"][k] for l in lines if l["result"] == "saved") or 0
                     for k in ("load", "capture", "save")} if lines else {}
            extra = "  median s load %.2f capture %.2f save %.2f" % (
                parts["load"], parts["capture"], parts["save"]) if parts else ""
            line("vistrel-grab --jobs %d" % jobs, len(pages), seconds, peak,
                 sum(1 for l in lines if l["result"] == "saved"), extra)
        for peer in [p for p in args.peers.split(",") if p]:
            if shutil.which(peer) is None:
                print("%-28s not installed (bench/grab/setup.sh)" % peer)
                continue
            out = os.path.join(work, peer)
            os.mkdir(out)
            pairs = os.path.join(work, peer + ".txt")
            with open(pairs, "w") as f:
                for i, p in enumerate(pages):
                    address = p if "://" in p else "file://" + p
                    f.write("%s %s/%04d.png\n" % (address, out, i))
            one = {"wkhtmltoimage": 'wkhtmltoimage -q --width 1280 "$0" "$1"',
                   "cutycapt": 'cutycapt --url="$0" --out="$1" --min-width=1280'}[peer]
            # The peers keep runtime files in a runtime folder, /tmp/runtime-<user> when none is
            # named, and leave it there.
            runtime = os.path.join(work, "runtime-" + peer)
            os.mkdir(runtime, 0o700)
            env_peer = dict(env, XDG_RUNTIME_DIR=runtime)
            command = ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", "sh", "-c",
                       "xargs -P 2 -n 2 sh -c '%s' < %s" % (one, pairs)]
            seconds, peak, _ = grab_bench.run(command, env_peer)
            line("%s (xargs -P 2)" % peer, len(pages), seconds, peak, saved_pngs(out))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
