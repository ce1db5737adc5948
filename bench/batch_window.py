#!/usr/bin/env python3
"""What batch mode's window costs a render:
  bench/batch_window.py [--rounds N] [--folder DIR] QUARIMOND [OTHER_QUARIMOND]

The box of examples/box.qzx lit directly (no antialiasing, no diffuse interreflection)
is rendered in batch mode at 3072 x 2304 on one render thread, under a virtual X
server of its own (xvfb-run). While it runs, the processor time of each of its threads
is read from /proc/PID/task/TID/stat; at its end the whole process's time comes from
wait4. The main (GUI) thread's time is the process's less every other thread's last
reading, so its last steps (the final refresh and the save) count too. Each run
prints its wall seconds, the main and the render thread's processor seconds, the main
thread's share of the render thread's (at most 5 % is the bound) and the load. The
main thread's time while the render thread ran is printed beside its whole time (which
also holds the start, the load of the scene and the final refresh and save): that part
is what the window takes from a render when every processor renders.

Batch mode takes one render thread per online processor: the run sees a single one
through a mount namespace in which /sys/devices/system/cpu/online reads "0"
(unshare -m, as root). Where that cannot be made, the run uses every processor and
the share is taken against the busiest render thread.

With a second program the two run alternately, round after round, and the images
each round saved are compared byte for byte (the last line says whether every pair
was identical).
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
BOUND = 0.05


def scene_text():
    with zipfile.ZipFile(os.path.join(HERE, '..', 'examples', 'box.qzx')) as z:
        text = z.read(z.namelist()[0]).decode('utf-8')
    edits = [
        ('Name="Resolution" Type="String" Value="320x240"', 'Name="Resolution" Type="String" Value="3072x2304"'),
        ('Name="Antialiasing" Type="String" Value="Extra Pass 3x3"', 'Name="Antialiasing" Type="String" Value="None"'),
    ]
    for old, new in edits:
        if old not in text:
            sys.exit('bench/batch_window.py: the example box no longer holds ' + old)
        text = text.replace(old, new)
    # Direct light only: the diffuse interreflection estimator off.
    start = text.index('Identifier="./Irradiance Estimators/Diffuse Interreflection"')
    end = text.index('</Object>', start)
    block = text[start:end].replace('Name="Enabled" Type="Boolean" Value="1"', 'Name="Enabled" Type="Boolean" Value="0"')
    return text[:start] + block + text[end:]


def one_processor_prefix(folder):
    """The command prefix that shows the program one online processor, or None."""
    online = os.path.join(folder, 'online')
    with open(online, 'w') as f:
        f.write('0\n')
    prefix = ['unshare', '-m', 'sh', '-c', 'mount --bind "$0" /sys/devices/system/cpu/online && exec "$@"', online]
    try:
        probe = subprocess.run(prefix + ['getconf', '_NPROCESSORS_ONLN'], capture_output=True, text=True)
    except OSError:
        return None
    return prefix if probe.returncode == 0 and probe.stdout.strip() == '1' else None


def thread_seconds(pid, tick):
    seconds = {}
    try:
        tids = os.listdir('/proc/%d/task' % pid)
    except OSError:
        return seconds
    for tid in tids:
        try:
            with open('/proc/%d/task/%s/stat' % (pid, tid)) as f:
                fields = f.read().rsplit(')', 1)[1].split()
            seconds[int(tid)] = (int(fields[11]) + int(fields[12])) / tick
        except (OSError, IndexError, ValueError):
            pass  # the thread has just ended
    return seconds


def run(program, scene, output, prefix, log):
    tick = os.sysconf('SC_CLK_TCK')
    command = (prefix or []) + [program, scene, '-o', output]
    start = time.time()
    with open(log, 'w') as out:
        child = subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT, cwd=os.path.dirname(scene))
    pid = child.pid
    seen = {}
    # The main thread's reading when each other thread was first and last seen: the
    # main thread's time while the render ran (what it takes from the render when
    # every processor renders).
    main_at_first, main_at_last = {}, {}
    while True:
        done, status, usage = os.wait4(pid, os.WNOHANG)
        if done == pid:
            break
        now = thread_seconds(pid, tick)
        seen.update(now)
        if pid in now:
            for tid in now:
                if tid != pid:
                    main_at_first.setdefault(tid, now[pid])
                    main_at_last[tid] = now[pid]
        time.sleep(0.02)  # a sampling period: a thread's last 20 ms may be missed
    child.returncode = status
    wall = time.time() - start
    others = {tid: s for tid, s in seen.items() if tid != pid}
    render_tid = max(others, key=others.get) if others else None
    render = others[render_tid] if others else 0.0
    main = usage.ru_utime + usage.ru_stime - sum(others.values())
    during = main_at_last[render_tid] - main_at_first[render_tid] if render_tid in main_at_first else float('nan')
    return wall, main, during, render, os.waitstatus_to_exitcode(status)


def main():
    if not os.environ.get('DISPLAY'):
        os.execvp('xvfb-run', ['xvfb-run', '-a', '-s', '-screen 0 1280x1024x24', sys.executable] + sys.argv)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--rounds', type=int, default=2)
    parser.add_argument('--folder', help='keep the scene, logs and images here')
    parser.add_argument('programs', nargs='+')
    args = parser.parse_args()
    programs = [os.path.abspath(p) for p in args.programs[:2]]
    folder = args.folder or tempfile.mkdtemp(prefix='batch_window.')
    os.makedirs(folder, exist_ok=True)
    scene = os.path.join(folder, 'box-3072.xml')
    with open(scene, 'w') as f:
        f.write(scene_text())
    prefix = one_processor_prefix(folder)
    print('render threads: %s' % ('1 (one online processor)' if prefix else 'one per processor (no namespace)'))
    print('%-5s %-8s %8s %9s %9s %9s %8s %9s %6s  %s' % ('round', 'program', 'wall s', 'main s', 'during s',
                                                          'render s', 'main %', 'during %', 'bound', 'load'))
    identical = True
    for round_ in range(args.rounds):
        images = []
        for index, program in enumerate(programs):
            name = 'ABCD'[index]
            output = os.path.join(folder, 'round%d-%s.png' % (round_, name))
            load = open('/proc/loadavg').read().split()[0]
            wall, main_s, during_s, render_s, code = run(program, scene, output, prefix,
                                                         os.path.join(folder, 'round%d-%s.log' % (round_, name)))
            share = main_s / render_s if render_s > 0 else float('nan')
            during = during_s / render_s if render_s > 0 else float('nan')
            print('%-5d %-8s %8.1f %9.2f %9.2f %9.2f %7.2f%% %8.2f%% %6s  %s%s' % (
                round_, name, wall, main_s, during_s, render_s, 100 * share, 100 * during,
                'ok' if share <= BOUND else 'OVER', load,
                '' if code == 0 else '  (exit %d)' % code), flush=True)
            images.append(output)
        if len(images) == 2:
            same = subprocess.run(['cmp', '-s'] + images).returncode == 0
            identical = identical and same
            print('      images of round %d: %s' % (round_, 'identical' if same else 'DIFFER'), flush=True)
    if len(programs) == 2:
        print('saved images: %s' % ('all identical' if identical else 'SOME DIFFER'))
    if not args.folder:
        subprocess.run(['rm', '-rf', folder])


if __name__ == '__main__':
    main()
