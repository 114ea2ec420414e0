#!/usr/bin/env python3
# screen_start.py CORVINA PACKET [RUNS]: how long the list of PACKET takes to appear in a terminal
# (tmux, 80x25), and what it holds once shown, beside hyperfine's figure for --list of the same
# packet. Each run starts the program in a detached tmux window and polls capture-pane until the
# list's first row is there; memory is the peak resident set (VmHWM) of the shown program less that
# of the same program on an empty packet, divided by the messages.
# The tmux server is started before the runs (its start is no part of the program's), on a socket
# of its own (SOCKET, default corvina-bench). Needs tmux and hyperfine.
import json, os, re, subprocess, sys, tempfile, time

SOCKET = os.environ.get("SOCKET", "corvina-bench")
ROW = re.compile(r"^ +1  ", re.M)  # the first message's row; the number column is right-aligned
KEYS = re.compile(r"1Help")  # the key bar: the screen is drawn


def tmux(*args, check=True):
    return subprocess.run(["tmux", "-L", SOCKET, *args], check=check, capture_output=True, text=True).stdout


def show(corvina, packet, want_row):
    """Seconds until the list is shown, and the shown program's VmHWM/VmRSS in KiB."""
    start = time.perf_counter()
    tmux("new-window", "-d", "-t", "bench", "-n", "run", corvina, packet)
    pid = None
    while True:
        if pid is None:
            out = tmux("list-panes", "-t", "bench:run", "-F", "#{pane_pid}", check=False).strip()
            pid = int(out) if out.isdigit() else None
        screen = tmux("capture-pane", "-p", "-t", "bench:run", check=False)
        if KEYS.search(screen) and (not want_row or ROW.search(screen)):
            break
        if time.perf_counter() - start > 120:
            sys.exit("the list did not appear within two minutes")
    shown = time.perf_counter() - start
    status = open(f"/proc/{pid}/status").read()
    hwm = int(re.search(r"VmHWM:\s+(\d+)", status).group(1))
    rss = int(re.search(r"VmRSS:\s+(\d+)", status).group(1))
    tmux("kill-window", "-t", "bench:run", check=False)
    return shown, hwm, rss


def messages(corvina, packet):
    out = subprocess.run([corvina, "--list", packet], check=True, capture_output=True).stdout
    return max(out.count(b"\n"), 1)  # a line a message


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: screen_start.py CORVINA PACKET [RUNS]")
    corvina, packet = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    with tempfile.TemporaryDirectory() as home:
        # No corvina.cfg or settings of the user's: the list in file order, as --list gives it.
        os.environ.update(HOME=home, XDG_CONFIG_HOME=home)
        os.chdir(home)
        empty = os.path.join(home, "empty.pkt")
        with open(packet, "rb") as f:
            header = f.read(58)
        with open(empty, "wb") as f:
            f.write(header + b"\0\0")
        tmux("new-session", "-d", "-s", "bench", "-x", "80", "-y", "25")
        try:
            empty_runs = [show(corvina, empty, False) for _ in range(runs)]
            empty_shown = sorted(r[0] for r in empty_runs)[runs // 2]
            empty_hwm = sorted(r[1] for r in empty_runs)[runs // 2]
            runs_done = [show(corvina, packet, True) for _ in range(runs)]
        finally:
            tmux("kill-server", check=False)
        n = messages(corvina, packet)
        result = os.path.join(home, "hf.json")
        subprocess.run(["hyperfine", "-N", "--warmup", "1", "--runs", str(runs), "--style", "none",
                        "--export-json", result, f"{corvina} --list {packet}", f"{corvina} --list {empty}"],
                       check=True, stdout=subprocess.DEVNULL)
        listed, empty_listed = (r["mean"] for r in json.load(open(result))["results"])
    shown = sorted(r[0] for r in runs_done)[len(runs_done) // 2]
    hwm = sorted(r[1] for r in runs_done)[len(runs_done) // 2]
    rss = sorted(r[2] for r in runs_done)[len(runs_done) // 2]
    # What the terminal adds whatever the packet: the empty packet shown against its --list.
    print(f"{n} messages; empty packet: shown in {empty_shown * 1000:.1f} ms (--list {empty_listed * 1000:.1f} ms), "
          f"{empty_hwm} KiB peak")
    print(f"shown in tmux (median of {runs}): {shown * 1000:.1f} ms; --list (hyperfine mean): "
          f"{listed * 1000:.1f} ms; ratio {shown / listed:.2f}")
    print(f"peak {hwm} KiB, resident once shown {rss} KiB: "
          f"{(hwm - empty_hwm) * 1024 / n:.0f} B a message at the peak, "
          f"{(rss - empty_hwm) * 1024 / n:.0f} B once shown")


main()
