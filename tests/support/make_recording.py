#!/usr/bin/env python3
"""Writes a prennet recording (docs/formats.md, "Recordings") from a script
of input, for tests whose input is written rather than played:

    make_recording.py SCRIPT OUT.rec

SCRIPT has one command a line ('#' starts a comment):

    frames N            the recording holds N frames (default: the last used)
    arg TEXT            a game argument (in order)
    ms FRAME N          frame FRAME lasts N ms (default 16)
    FRAME down KEY      key down; KEY a key code or one of the names below
    FRAME up KEY        key up
    FRAME tap KEY       down in FRAME, up in FRAME + 2
    FRAME hold KEY N    down in FRAME, up in FRAME + N
    FRAME text TEXT     text typed
    FRAME move X Y      mouse moved (window pixels)
    FRAME click X Y     moved, button 0 down, up two frames later
    FRAME seed N        a seed (used in order by the game's seeding calls)
    FRAME quit          the window closed
"""
import sys

KEYS = {'up': 273, 'down': 274, 'right': 275, 'left': 276, 'z': ord('z'), 'x': ord('x'),
        'p': ord('p'), 'escape': 27, 'return': 13, 'space': 32}
KIND = {'down': 1, 'up': 2, 'text': 3, 'move': 4, 'button': 5, 'quit': 6, 'seed': 7}


def varint(v):
    out = bytearray()
    while v >= 0x80:
        out.append((v & 0x7F) | 0x80)
        v >>= 7
    out.append(v)
    return bytes(out)


def zigzag(v):
    return varint(((v << 1) ^ (v >> 31)) & 0xFFFFFFFF)


def key(name):
    return KEYS[name.lower()] if name.lower() in KEYS else int(name)


def build(lines):
    events, lengths, args, total = {}, {}, [], 0

    def add(frame, kind, values=(), text=None):
        nonlocal total
        total = max(total, frame)
        e = bytes([KIND[kind]]) + b''.join(zigzag(v) for v in values)
        if text is not None:
            t = text.encode('utf-8')
            e += varint(len(t)) + t
        events.setdefault(frame, []).append(e)

    frames = None
    for raw in lines:
        line = raw.split('#', 1)[0].split()
        if not line:
            continue
        if line[0] == 'frames':
            frames = int(line[1])
        elif line[0] == 'arg':
            args.append(raw.split(None, 1)[1].rstrip('\n'))
        elif line[0] == 'ms':
            lengths[int(line[1])] = int(line[2])
        else:
            f, cmd, rest = int(line[0]), line[1], line[2:]
            if cmd in ('down', 'up'):
                add(f, cmd, [key(rest[0])])
            elif cmd == 'tap':
                add(f, 'down', [key(rest[0])])
                add(f + 2, 'up', [key(rest[0])])
            elif cmd == 'hold':
                add(f, 'down', [key(rest[0])])
                add(f + int(rest[1]), 'up', [key(rest[0])])
            elif cmd == 'text':
                add(f, 'text', text=' '.join(rest))
            elif cmd == 'move':
                add(f, 'move', [int(rest[0]), int(rest[1])])
            elif cmd == 'click':
                add(f, 'move', [int(rest[0]), int(rest[1])])
                add(f, 'button', [0, 1])
                add(f + 2, 'button', [0, 0])
            elif cmd == 'seed':
                add(f, 'seed', [int(rest[0])])
            elif cmd == 'quit':
                add(f, 'quit')
            else:
                raise SystemExit('unknown command: ' + raw)
    frames = frames if frames is not None else total

    out = bytearray(b'PREC' + bytes([1, 0]) + varint(len(args)))
    for a in args:
        b = a.encode('utf-8')
        out += varint(len(b)) + b
    quiet = 0
    for f in range(1, frames + 1):
        ms, evs = lengths.get(f, 16), events.get(f, [])
        if ms == 16 and not evs:
            quiet += 1
            continue
        if quiet:
            out += bytes([2]) + varint(quiet)
            quiet = 0
        out += bytes([1]) + varint(ms) + varint(len(evs)) + b''.join(evs)
    if quiet:
        out += bytes([2]) + varint(quiet)
    out += bytes([0])
    return bytes(out)


if __name__ == '__main__':
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    with open(sys.argv[1]) as f:
        data = build(f.readlines())
    with open(sys.argv[2], 'wb') as f:
        f.write(data)
