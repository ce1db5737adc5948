#!/usr/bin/env python3
"""A 1,000,000-triangle mesh read, built and traced, side by side with POV-Ray 3.7:
  bench/mesh_peer.py [--rounds N] [--folder DIR] OXEL_SCRIPT

The displaced sphere of bench/displaced_sphere.h (1000 x 500 quads, two triangles
each) is written once as text both renderers read: our scene file (examples/box.qzx
with its models replaced by the sphere as a "Triangular Mesh", lit by the ambient
light alone, no antialiasing, 1024 x 768) and a POV-Ray scene with the same mesh as a
mesh2 (ambient finish, no light source). Each round runs our engine (oxel-script:
load the scene, render on one thread, save the picture) and POV-Ray (+WT1) as
processes, alternately, and times each whole process: reading the text, building
the tree, tracing and saving. Printed per round: both wall and processor seconds
and ours / POV-Ray, with the load; last the medians of the rounds' ratios.

POV-Ray is a benchmark-only peer (Debian: povray). Our axes are z up, POV-Ray's y
up: the mesh and camera are written with y and z swapped, a mirror image that costs
either renderer the same.
"""
import argparse
import math
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
NU, NV = 1000, 500
CENTRE = (0.0, 1.2, 1.0)  # in our axes, in front of the example's camera


def sphere():
    vertices = []
    for j in range(NV + 1):
        v = math.pi * j / NV
        for i in range(NU):
            u = 2 * math.pi * i / NU
            r = 1 + 0.08 * math.sin(7 * u) * math.sin(9 * v) + 0.03 * math.sin(31 * u) * math.cos(23 * v)
            vertices.append((r * math.sin(v) * math.cos(u), r * math.sin(v) * math.sin(u), r * math.cos(v)))
    faces = []
    for j in range(NV):
        for i in range(NU):
            a, b = j * NU + i, j * NU + (i + 1) % NU
            c, d = a + NU, b + NU
            faces.append((a, c, b))
            faces.append((b, c, d))
    return vertices, faces


def our_scene(vertices, faces):
    with zipfile.ZipFile(os.path.join(HERE, '..', 'examples', 'box.qzx')) as z:
        text = z.read(z.namelist()[0]).decode('utf-8')
    for old, new in [('Value="320x240"', 'Value="1024x768"'),
                     ('Name="Antialiasing" Type="String" Value="Extra Pass 3x3"',
                      'Name="Antialiasing" Type="String" Value="None"'),
                     ('Name="Ambient Light" Type="RGB" Value="0 0 0"', 'Name="Ambient Light" Type="RGB" Value="1 1 1"')]:
        if old not in text:
            sys.exit('bench/mesh_peer.py: the example box no longer holds ' + old)
        text = text.replace(old, new)
    start = text.index('Identifier="./Irradiance Estimators/Diffuse Interreflection"')
    end = text.index('</Object>', start)
    text = text[:start] + text[start:end].replace('Name="Enabled" Type="Boolean" Value="1"',
                                                  'Name="Enabled" Type="Boolean" Value="0"') + text[end:]
    first = text.index('<Object Identifier="./Models/')
    camera = text.index('<Object Identifier="./Cameras/')
    model = ['<Object Identifier="./Models/Sphere" Label="Default Model" Name="Sphere" Type="Model">',
             '<Object Identifier="Triangular Mesh" Label="Triangular Mesh" Name="" Type="Surface">',
             '<Parameter Name="Vertex List" Type="Point3D List" Value="%d">' % len(vertices)]
    model += ['<P xyz="%.6g %.6g %.6g"/>' % p for p in vertices]
    model += ['</Parameter>', '<Parameter Name="Normal List" Type="Point3D List" Value="0">', '</Parameter>',
              '<Parameter Name="Index List" Type="Triangle Index List" Value="%d">' % len(faces)]
    model += ['<F ijk="%d %d %d"/>' % f for f in faces]
    model += ['</Parameter>', '<Parameter Name="Smooth" Type="Boolean" Value="0"/>',
              '<Parameter Name="AA Tolerance" Type="Real" Value="15"/>', '</Object>',
              '<Object Identifier="Whitted Material" Label="Whitted Material" Name="" Type="Material">',
              '<Object Identifier="./Diffuse/Constant Texture" Label="Constant Texture" Name="" Type="Texture">',
              '<Parameter Name="Color" Type="RGB" Value="0.8 0.8 0.8"/>', '</Object>',
              '<Object Identifier="./Ambient/Constant Texture" Label="Constant Texture" Name="" Type="Texture">',
              '<Parameter Name="Color" Type="RGB" Value="0.8 0.8 0.8"/>', '</Object>', '</Object>',
              '<Parameter Name="Frame" Type="Transform" Value="1 0 0 %g 0 1 0 %g 0 0 1 %g "/>' % CENTRE,
              '</Object>']
    return text[:first] + '\n'.join(model) + '\n' + text[camera:]


def pov_scene(vertices, faces):
    cx, cy, cz = CENTRE
    lines = ['#version 3.7;', 'global_settings { assumed_gamma 1.0 ambient_light rgb 1 }',
             # The example's camera: at (0, -1.95, 1) looking along +y, 19 mm on a 25 mm film.
             'camera { perspective location <0, 1, -1.95> look_at <0, 1, 1> right x * 4 / 3 '
             'angle %.4f }' % math.degrees(2 * math.atan(12.5 * 4 / 3 / 19)),
             'mesh2 {', 'vertex_vectors { %d,' % len(vertices)]
    lines += ['<%.6g, %.6g, %.6g>,' % (x + cx, z + cz, y + cy) for x, y, z in vertices]
    lines[-1] = lines[-1].rstrip(',')
    lines += ['}', 'face_indices { %d,' % len(faces)]
    lines += ['<%d, %d, %d>,' % f for f in faces]
    lines[-1] = lines[-1].rstrip(',')
    lines += ['}', 'texture { pigment { rgb 0.8 } finish { ambient 1 diffuse 0 } }', '}']
    return '\n'.join(lines) + '\n'


def timed(command, folder, log):
    start = time.time()
    with open(os.path.join(folder, log), 'w') as out:
        child = subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT, cwd=folder)
        _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    return time.time() - start, usage.ru_utime + usage.ru_stime, child.returncode


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--rounds', type=int, default=3)
    parser.add_argument('--folder', help='keep the scenes, logs and pictures here')
    parser.add_argument('oxel_script')
    args = parser.parse_args()
    tool = os.path.abspath(args.oxel_script)
    folder = os.path.abspath(args.folder or tempfile.mkdtemp(prefix='mesh_peer.'))
    os.makedirs(folder, exist_ok=True)
    vertices, faces = sphere()
    with open(os.path.join(folder, 'sphere.xml'), 'w') as f:
        f.write(our_scene(vertices, faces))
    with open(os.path.join(folder, 'sphere.pov'), 'w') as f:
        f.write(pov_scene(vertices, faces))
    with open(os.path.join(folder, 'render.qst'), 'w') as f:
        f.write('message "Load %s"\nmessage "Render"\nmessage "SaveImage %s"\n' %
                (os.path.join(folder, 'sphere.xml'), os.path.join(folder, 'ours.png')))
    ours = [tool, os.path.join(folder, 'render.qst')]
    pov = ['povray', '+Isphere.pov', '+Opov.png', '+W1024', '+H768', '+WT1', '-D', '-V', '+FN']
    print('%d triangles, 1024 x 768, one thread; seconds of the whole process' % len(faces))
    print('%-5s %9s %9s %9s %9s %9s %9s  %s' % ('round', 'ours wall', 'ours cpu', 'pov wall', 'pov cpu',
                                               'wall ratio', 'cpu ratio', 'load'))
    walls, cpus = [], []
    for round_ in range(args.rounds):
        load = open('/proc/loadavg').read().split()[0]
        ow, oc, ostatus = timed(ours, folder, 'ours-%d.log' % round_)
        pw, pc, pstatus = timed(pov, folder, 'pov-%d.log' % round_)
        if ostatus or pstatus:
            print('round %d: a renderer failed (ours %d, POV-Ray %d): see the logs in %s' %
                  (round_, ostatus, pstatus, folder))
        print('%-5d %9.2f %9.2f %9.2f %9.2f %9.3f %9.3f  %s' % (round_, ow, oc, pw, pc, ow / pw, oc / pc, load),
              flush=True)
        walls.append(ow / pw)
        cpus.append(oc / pc)
    print('median of %d rounds: wall %.3f, processor %.3f (ours / POV-Ray); load %s' %
          (len(walls), statistics.median(walls), statistics.median(cpus), open('/proc/loadavg').read().split()[0]))
    if not args.folder:
        subprocess.run(['rm', '-rf', folder])


if __name__ == '__main__':
    main()
