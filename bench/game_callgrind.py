#!/usr/bin/env python3
"""Instructions a whole remote game costs the door, counted by callgrind:
the built door on a socket pair (fd:3), a caller who says no to colour,
answers 22 questions with "1" 50 ms after each prompt, then Q. Prints the
door's total. Compare builds by giving each door in turn:
    bench/game_callgrind.py [DOOR ...]   (default build/release/thkestrv)
Needs valgrind. The door's own directory holds THKESTRV.DAT (question_data)."""
import glob, os, select, shutil, socket, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DROP = ['0', 'Bench Caller', 'Town', '555', '38400', '1', '0', '0', 'x', 'FALSE', '10', '0', '0',
        '30', '0', '0', 'x', 'x', 'FALSE', '38400']


def game(door, work):
    d = os.path.join(work, 'node')
    os.makedirs(d)
    shutil.copy(os.path.join(os.path.dirname(door), 'THKESTRV.DAT'), d)
    with open(os.path.join(d, 'THDOORS.DAT'), 'wb') as f:
        f.write(b''.join(x.encode() + b'\r\n' for x in DROP))
    caller, line = socket.socketpair()
    out = os.path.join(work, 'cg.%p')
    p = subprocess.Popen(['valgrind', '--tool=callgrind', '--callgrind-out-file=' + out, door],
                         cwd=d, env=dict(os.environ, THKESTRV_COM1='fd:3'), close_fds=False,
                         preexec_fn=lambda: os.dup2(line.fileno(), 3),
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    line.close()
    seen = b''

    def until(text):
        nonlocal seen
        end = time.time() + 60
        while text not in seen:
            if not select.select([caller], [], [], max(0, end - time.time()))[0]:
                raise SystemExit('%s: no %r' % (door, text))
            data = caller.recv(65536)
            if not data:
                raise SystemExit('%s: the door hung up before %r' % (door, text))
            seen += data
        seen = seen[seen.index(text) + len(text):]

    until(b'[y/n]')
    caller.send(b'n')
    for key in [b'1'] * 22 + [b'q']:
        until(b'<Q>uit')
        time.sleep(0.05)
        caller.send(key)
    p.wait(timeout=120)
    for name in glob.glob(os.path.join(work, 'cg.*')):
        for row in open(name):
            if row.startswith('totals:'):
                return int(row.split()[1])
    raise SystemExit('%s: no callgrind totals' % door)


for door in sys.argv[1:] or [os.path.join(ROOT, 'build/release/thkestrv')]:
    with tempfile.TemporaryDirectory() as work:
        print('%-60s %12d instructions' % (door, game(os.path.abspath(door), work)))
