#!/usr/bin/env python3
"""Time from a port's appearance to the first byte the station sends it: a running
`vid-arer-cli station` watches the ports folder beside it; each run makes a pseudo-terminal, links it
there as COM<n> (the moment it appears) and waits for the first byte on the device's side. The
port then goes again (link removed, pseudo-terminal closed), so the attempt ends as a lost port.

Usage: plug_in.py BIN_DIR [RUNS]   (prints median, min and max in ms, then each run)
"""
import os
import pty
import select
import statistics
import subprocess
import sys
import tempfile
import time


def main():
    bindir = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    ports = os.path.join(bindir, "ports")
    os.makedirs(ports, exist_ok=True)
    image = tempfile.NamedTemporaryFile(suffix=".bin", delete=False)
    image.write(bytes(range(256)) * 16)
    image.close()
    station = subprocess.Popen(
        [os.path.join(bindir, "vid-arer-cli"), "station", "--once", str(runs), image.name],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    # The station lists the ports once at its start; wait for its first word.
    station.stderr.readline()
    os.set_blocking(station.stderr.fileno(), False)
    results = []
    try:
        for run in range(runs):
            master, slave = pty.openpty()
            link = os.path.join(ports, "COM%d" % (4800 + run))
            appeared = time.monotonic()
            os.symlink(os.ttyname(slave), link)
            ready, _, _ = select.select([master], [], [], 10)
            heard = time.monotonic()
            os.unlink(link)
            os.close(slave)
            os.close(master)
            if not ready:
                sys.exit("run %d: the station sent nothing within 10 s" % (run + 1))
            results.append((heard - appeared) * 1000)
            time.sleep(0.3)  # the lost port's attempt ends before the next appears
    finally:
        station.terminate()
        station.wait()
        os.unlink(image.name)
    print("median %.2f ms, min %.2f, max %.2f over %d runs" %
          (statistics.median(results), min(results), max(results), len(results)))
    print(" ".join("%.2f" % r for r in results))


if __name__ == "__main__":
    main()
