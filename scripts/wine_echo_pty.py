#!/usr/bin/env python3
"""The far end for the Wine serial probe: a pseudo-terminal that echoes every byte, linked as
COM<n> in a Wine prefix. Prints the rate the Windows side set (read off the terminal settings)
to stderr as it changes; closes its end on "<<QUIT>>" (and exits), so the probe sees a vanished port.
usage: wine_echo_pty.py <dosdevices folder> <n>"""
import os
import pty
import select
import sys
import termios
import tty

folder, number = sys.argv[1], sys.argv[2]
master, slave = pty.openpty()
tty.setraw(slave)
link = os.path.join(folder, "com" + number)
if os.path.lexists(link):
    os.unlink(link)
os.symlink(os.ttyname(slave), link)
print("ready", flush=True)
rate = None
recent = b""
try:
    while True:
        ready, _, _ = select.select([master], [], [], 0.05)
        attrs = termios.tcgetattr(slave)
        if attrs[5] != rate:
            rate = attrs[5]
            names = {getattr(termios, n): n for n in dir(termios) if n.startswith("B") and n[1:].isdigit()}
            print("rate set:", names.get(rate, rate), file=sys.stderr, flush=True)
        if not ready:
            continue
        data = os.read(master, 65536)
        recent = (recent + data)[-16:]
        if b"<<QUIT>>" in recent:
            break
        os.write(master, data)
finally:
    os.unlink(link)
    os.close(master)
    os.close(slave)
