#!/usr/bin/env python3
# keys_at_once.py KEY COUNT QUIT -- COMMAND...: runs COMMAND on an 80x25 pseudo-terminal, sends it
# COUNT times KEY and then QUIT in one write, as a user's key repeat or a paste does, and reads
# its output until it ends. KEY and QUIT are names (down, up, esc, enter, f10) or the text to send.
# For timing with hyperfine -N beside the same keys given to less.
import fcntl, os, pty, struct, sys, termios

def main():
    if len(sys.argv) < 6 or sys.argv[4] != "--":
        sys.exit("usage: keys_at_once.py KEY COUNT QUIT -- COMMAND...")
    names = {"down": b"\x1b[B", "up": b"\x1b[A", "esc": b"\x1b", "enter": b"\r", "f10": b"\x1b[21~"}
    key = names.get(sys.argv[1], sys.argv[1].encode())
    count = int(sys.argv[2])
    quit_key = names.get(sys.argv[3], sys.argv[3].encode())
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = os.environ.get("TERM", "xterm") or "xterm"
        os.execvp(sys.argv[5], sys.argv[5:])
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    os.write(fd, key * count + quit_key)
    while True:
        try:
            if not os.read(fd, 65536):
                break
        except OSError:
            break
    _, status = os.waitpid(pid, 0)
    sys.exit(os.waitstatus_to_exitcode(status))

main()
