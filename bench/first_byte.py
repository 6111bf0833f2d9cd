#!/usr/bin/env python3
"""Time from the start of one vid-arer-cli download over N bare pseudo-terminal paths (-p
/dev/pts/K, nowhere listed) to the first frame any of N virtual devices receives: the cost of
resolving the ports before the first byte goes out.

Usage: first_byte.py BIN_DIR [PORTS] [RUNS]   (prints the median and each run, in ms)
"""
import os
import selectors
import statistics
import subprocess
import sys
import tempfile
import time


def main():
    bindir = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 64
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    image = tempfile.NamedTemporaryFile(suffix=".bin", delete=False)
    image.write(bytes(range(256)) * 16)
    image.close()
    results = []
    for _ in range(runs):
        sims, paths = [], []
        sel = selectors.DefaultSelector()
        for _ in range(count):
            p = subprocess.Popen([os.path.join(bindir, "vid-arer-sim")], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
            paths.append(p.stdout.readline().decode().split()[1])
            os.set_blocking(p.stderr.fileno(), False)
            sel.register(p.stderr, selectors.EVENT_READ)
            sims.append(p)
        args = [os.path.join(bindir, "vid-arer-cli"), "download", "-q"]
        for path in paths:
            args += ["-p", path]
        start = time.monotonic()
        cli = subprocess.Popen(args + [image.name], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        first = None
        while first is None:
            for key, _ in sel.select(timeout=10):
                if key.fileobj.read():
                    first = time.monotonic()
                    break
            else:
                if cli.poll() is not None:
                    break
        cli.wait()
        for p in sims:
            p.terminate()
        for p in sims:
            p.wait()
        if first is None:
            sys.exit("no device heard a byte (exit %d)" % cli.returncode)
        if cli.returncode != 0:
            sys.exit("the download failed (exit %d)" % cli.returncode)
        results.append((first - start) * 1000)
    os.unlink(image.name)
    print("%d ports: first frame after %.1f ms (median of %d: %s)" % (
        count, statistics.median(results), runs, " ".join("%.1f" % r for r in results)))


main()
