#!/usr/bin/env python3
"""Runs the side-by-side benchmarks (prennet against LÖVE on the same X server
and OpenGL) and writes their figures into bench/README.md.

Run it under one X server, from the source tree, after a build:
    xvfb-run -a -s "-screen 0 1280x1024x24" python3 bench/run.py [--build build]

Every comparison is interleaved (prennet, then LÖVE, then the next repeat) so
that a change in the machine's load falls on both sides; each figure is the
median of the repeats. Frames are timed on the wall clock and, since a shared
machine's wall clock says more about its neighbours than about us, also in CPU
time of the whole process (every thread, the rasterizer's included).
"""
import argparse
import json
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SCENES = os.path.join(HERE, "scenes")
BEGIN, END = "<!-- figures -->", "<!-- /figures -->"
FIGURE = re.compile(r"mean_frame_ms=([\d.]+) cpu_frame_ms=([\d.]+)")


def write_sprite_png(path):
    """The 32x32 opaque gradient both bunnymarks draw (LÖVE builds its own)."""
    raw = b"".join(b"\0" + b"".join(bytes((x * 8, y * 8, 128, 255)) for x in range(32)) for y in range(32))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 32, 32, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def stage(tmp, scene):
    """A runnable copy of a scene folder with the shared Lua helper and sprite."""
    dst = os.path.join(tmp, scene)
    shutil.copytree(os.path.join(SCENES, scene), dst)
    scripts = os.path.join(dst, "tumo_scripts")
    lua_dir = scripts if os.path.isdir(scripts) else dst
    shutil.copy(os.path.join(SCENES, "cpu_time.lua"), lua_dir)
    write_sprite_png(os.path.join(dst, "bunny.png"))
    return dst


def run(cmd, cwd, env_extra, timeout=900):
    env = dict(os.environ, CLK_TCK=str(os.sysconf("SC_CLK_TCK")), **env_extra)
    start = time.monotonic()
    p = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                       text=True, timeout=timeout)
    return p.stdout, time.monotonic() - start


def frame_figures(argv, cwd, env, attempts=3):
    """Runs a frame-timing scene; a run that prints nothing (the X server or
    the driver now and then drops a fresh client) is tried again."""
    for _ in range(attempts):
        m = FIGURE.search(run(argv, cwd, env)[0])
        if m:
            return float(m.group(1)), float(m.group(2))
        print(f"  no figures from {argv[0]}, trying again", flush=True)
    raise RuntimeError(f"no figures from {argv} after {attempts} attempts")


def med(values):
    return statistics.median(values) if values else float("nan")


def holds_60fps(argv_for, cwd, env, n, args):
    """Median wall ms per frame of three runs at N sprites."""
    walls = []
    for _ in range(3):
        e = dict(env, BUNNIES=str(n), FRAMES=str(args.frames), WARMUP=str(args.warmup))
        walls.append(frame_figures(argv_for(n), cwd, e)[0])
    return med(walls)


def largest_n_at_60fps(argv_for, cwd, env, args, sweep):
    """The largest sprite count whose median frame is within the 60 Hz slot
    (16.7 ms), by bisection from the sweep's bracket to within 3 %."""
    slot = 1000.0 / 60.0
    held = [n for n, w in sweep if w <= slot]
    failed = [n for n, w in sweep if w > slot]
    lo, hi = (max(held) if held else 0), (min(failed) if failed else None)
    while hi is None:  # every sweep count held: look further up
        n = max(lo, 1000) * 2
        if holds_60fps(argv_for, cwd, env, n, args) <= slot:
            lo = n
        else:
            hi = n
    while hi - lo > max(25, lo * 0.03):
        n = (lo + hi) // 2
        if holds_60fps(argv_for, cwd, env, n, args) <= slot:
            lo = n
        else:
            hi = n
    return lo


def bunnymark(args, tmp, prennet, floor):
    game, love = stage(tmp, "bunnymark-prennet"), stage(tmp, "bunnymark-love")
    sides = {  # side: working folder, command (None: the C floor), environment
        "prennet": (game, [prennet], {}),
        "prennet fixed-function": (game, [prennet], {"PRENNET_FIXED_FUNCTION": "1"}),
        "LÖVE": (love, ["love", love], {}),
        "floor (C, GLSL)": (tmp, None, {"SHADER": "1"}),
    }
    res = {(s, n): ([], []) for s in sides for n in args.ns}
    for rep in range(args.repeats):
        for n in args.ns:
            for side, (cwd, cmd, env) in sides.items():
                env = dict(env, BUNNIES=str(n), FRAMES=str(args.frames), WARMUP=str(args.warmup))
                argv = cmd if cmd else [floor, str(n), str(args.frames)]
                wall, cpu = frame_figures(argv, cwd, env)
                res[(side, n)][0].append(wall)
                res[(side, n)][1].append(cpu)
                print(f"  bunnymark rep {rep + 1} N={n} {side}: {wall:.1f} ms wall, {cpu:.1f} ms CPU", flush=True)
    lines = ["| N | " + " | ".join(f"{s} wall / CPU" for s in sides) + " | prennet ÷ LÖVE (wall / CPU) |",
             "|---" * (len(sides) + 2) + "|"]
    for n in args.ns:
        cells = [f"{med(res[(s, n)][0]):.1f} / {med(res[(s, n)][1]):.1f}" for s in sides]
        pw, pc = med(res[("prennet", n)][0]), med(res[("prennet", n)][1])
        lw, lc = med(res[("LÖVE", n)][0]), med(res[("LÖVE", n)][1])
        lines.append(f"| {n:,} | " + " | ".join(cells) + f" | {pw / lw:.2f} / {pc / lc:.2f} |")
    sixty = []
    for s in ("prennet", "LÖVE"):
        cwd, cmd, env = sides[s]
        sweep = [(n, med(res[(s, n)][0])) for n in args.ns]
        n = largest_n_at_60fps(lambda _n: cmd, cwd, env, args, sweep)
        sixty.append(f"| {s} | {n:,} |")
        print(f"  60 fps: {s} holds {n} sprites", flush=True)
    return lines, sixty


def shapes(args, tmp, prennet):
    """10,000 sprites alone, with 1,000 shapes, and with 1,000 sprites of the
    shapes' size (the shapes' fill as textured quads)."""
    game = stage_as(tmp, "bunnymark-prennet", "shapes")
    cases = {"sprites": {"SHAPES": "0"}, "+ 1,000 16x16 sprites": {"SHAPES": "1000", "SHAPE_KIND": "sprite"},
             "+ 1,000 fill_rect": {"SHAPES": "1000", "SHAPE_KIND": "rect"},
             "+ 1,000 fill_circle": {"SHAPES": "1000", "SHAPE_KIND": "circle"}}
    res = {c: ([], []) for c in cases}
    for rep in range(args.repeats):
        for c, env in cases.items():
            env = dict(env, BUNNIES="10000", FRAMES=str(args.frames), WARMUP=str(args.warmup))
            wall, cpu = frame_figures([prennet], game, env)
            res[c][0].append(wall)
            res[c][1].append(cpu)
            print(f"  shapes rep {rep + 1} {c}: {wall:.1f} ms wall, {cpu:.1f} ms CPU", flush=True)
    base = med(res["+ 1,000 16x16 sprites"][1])
    return [f"| {c} | {med(w):.1f} | {med(u):.1f} | {med(u) / base:.2f} |" for c, (w, u) in res.items()]


def stage_as(tmp, scene, name):
    """stage() into a folder of another name, for a second copy."""
    os.makedirs(os.path.join(tmp, name))
    return stage(os.path.join(tmp, name), scene)


def startup(args, tmp, prennet):
    p_dir, l_dir = stage(tmp, "startup-prennet"), stage(tmp, "startup-love")
    times = {"prennet": [], "LÖVE": []}
    for _ in range(args.repeats * 2):
        times["prennet"].append(run([prennet], p_dir, {})[1])
        times["LÖVE"].append(run(["love", l_dir], l_dir, {})[1])
    return [f"| {s} | {med(t):.3f} | {min(t):.3f} |" for s, t in times.items()]


def idle(tmp, prennet):
    """The idle prennet game's frame intervals, and the CPU per second of wall
    time of an idle game in each engine (LÖVE's default loop, vsync off as
    under Xvfb), run for the same wall time."""
    out, _ = run([prennet], stage(tmp, "pacing-prennet"), {"FRAMES": "1000"})
    pacing = out.strip().splitlines()[-1] if out.strip() else "no output"
    love_dir = stage(tmp, "idle-love")
    love_out, _ = run(["love", love_dir], love_dir, {"IDLE_SECONDS": "16"})
    rows = []
    for side, text in (("prennet", out), ("LÖVE", love_out)):
        m = re.search(r"cpu_ms_per_s=([\d.]+)", text)
        rows.append(f"| {side} | {float(m.group(1)):.0f} | {float(m.group(1)) / 10:.1f} % |" if m
                    else f"| {side} | no output | |")
    return pacing, rows


def particles(build):
    """48 systems of 2,000 particles against LÖVE's ParticleSystem: the
    particle benchmark runs both sides (ours, then LÖVE as a child) per
    repeat; medians of three."""
    path = os.path.join(build, "bench", "bench_particles")
    out, _ = run([path, "--benchmark_filter=BM_LoveFrame", "--benchmark_repetitions=3",
                  "--benchmark_format=json"], HERE, {})
    runs = [b for b in json.loads(out)["benchmarks"] if b.get("run_type") == "iteration"]
    ours, love = med([b["prennet_ms"] for b in runs]), med([b["love_ms"] for b in runs])
    return [f"| prennet | {ours:.1f} |", f"| LÖVE | {love:.1f} |", f"| LÖVE ÷ prennet | {love / ours:.2f} |"]


def engine_benches(build):
    rows = []
    bench_dir = os.path.join(build, "bench")
    for name in sorted(os.listdir(bench_dir)) if os.path.isdir(bench_dir) else []:
        path = os.path.join(bench_dir, name)
        if not (name.startswith("bench_") and os.access(path, os.X_OK) and os.path.isfile(path)):
            continue
        out, _ = run([path, "--benchmark_min_time=0.2", "--benchmark_format=csv",
                      "--benchmark_filter=-BM_LoveFrame"], HERE, {})
        for line in out.splitlines():
            f = line.split(",")
            if len(f) > 4 and f[0].startswith('"BM_'):
                rows.append(f"| {name} | {f[0].strip(chr(34))} | {float(f[2]):.0f} {f[4]} | {float(f[3]):.0f} {f[4]} |")
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("--ns", type=lambda s: [int(x) for x in s.split(",")], default=[1000, 2000, 5000, 10000])
    ap.add_argument("--frames", type=int, default=60)
    ap.add_argument("--warmup", type=int, default=15)
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--skip", default="", help="comma-separated: bunnymark,shapes,startup,pacing,particles,engine")
    ap.add_argument("--no-write", action="store_true", help="print the figures only")
    args = ap.parse_args()
    skip = set(args.skip.split(","))
    prennet = os.path.abspath(os.path.join(args.build, "prennet"))
    # The benchmarks' own packages (LÖVE, Box2D, google-benchmark), then a
    # build that has the benchmark programs.
    root = os.path.join(HERE, "..")
    subprocess.run(["sh", os.path.join(root, "scripts", "install-deps.sh"), "run", "bench"], check=True)
    subprocess.run(["cmake", "-S", root, "-B", args.build, "-DPRENNET_BENCH=ON"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", args.build, f"-j{os.cpu_count()}"], check=True, stdout=subprocess.DEVNULL)
    if not shutil.which("love"):
        sys.exit("LÖVE is missing: apt-get install -y love")

    with tempfile.TemporaryDirectory() as tmp:
        floor = os.path.join(tmp, "glfloor")
        subprocess.run(["sh", "-c", f"cc -O2 {os.path.join(SCENES, 'glfloor.c')} -o {floor} "
                        "$(pkg-config --cflags --libs sdl gl)"], check=True)
        load = os.getloadavg()
        md = [f"Taken {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())} on {os.cpu_count()} cores, "
              f"load average {load[0]:.1f} at the start; {args.repeats} interleaved repeats, medians; "
              f"{args.frames} frames timed after {args.warmup} of warm-up.", ""]
        if "bunnymark" not in skip:
            lines, sixty = bunnymark(args, tmp, prennet, floor)
            md += ["Bunnymark, ms per frame (wall / CPU of the whole process):", ""] + lines + [""]
            md += ["Largest sprite count holding 60 frames per second (median frame within 16.7 ms, "
                   "found by bisection to within 3 %):", "", "| | sprites |", "|---|---|"] + sixty + [""]
        if "shapes" not in skip:
            md += ["Shapes batched with sprites: 10,000 bunnies plus 1,000 16x16 things, ms per frame "
                   "(wall / CPU, and CPU ÷ the same fill drawn as sprites):", "",
                   "| | wall | CPU | ÷ sprites |", "|---|---|---|---|"] + shapes(args, tmp, prennet) + [""]
        if "startup" not in skip:
            md += ["Start-up, process start to exit after the first presented frame, seconds:", "",
                   "| | median | best |", "|---|---|---|"] + startup(args, tmp, prennet) + [""]
        if "pacing" not in skip:
            line, rows = idle(tmp, prennet)
            md += ["Frame pacing of an idle prennet game, 1,000 frames:", "", "    " + line, ""]
            md += ["Idle game, CPU of the whole process per second of wall time (16 s each):", "",
                   "| | ms per s | of one core |", "|---|---|---|"] + rows + [""]
        if "particles" not in skip:
            md += ["Particles, 48 systems of 2,000 live particles, ms per frame (wall, medians of 3):", "",
                   "| | ms |", "|---|---|"] + particles(args.build) + [""]
        if "engine" not in skip:
            md += ["Engine benchmarks (google-benchmark, real / CPU time per iteration):", "",
                   "| program | benchmark | real | CPU |", "|---|---|---|---|"] + engine_benches(args.build) + [""]
    text = "\n".join(md)
    print(text)
    if args.no_write:
        return
    report = os.path.join(HERE, "README.md")
    old = open(report).read() if os.path.exists(report) else f"{BEGIN}\n{END}\n"
    a, b = old.index(BEGIN) + len(BEGIN), old.index(END)
    with open(report, "w") as f:
        f.write(old[:a] + "\n" + text + "\n" + old[b:])


if __name__ == "__main__":
    main()
