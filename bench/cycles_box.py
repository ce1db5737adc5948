# The reference patch means of the Cornell test scenes, from Blender's Cycles path
# tracer (a benchmark-only peer: Debian's `blender`, 3.4; tests never run it):
#
#   nice -n 19 blender -b --factory-startup --python bench/cycles_box.py -- \
#       [--samples 4096] [--seeds 8] [--threads 6] [--direct] [--out FILE] [--resolution N] SCENE...
#   nice -n 19 blender -b --factory-startup --python bench/cycles_box.py -- \
#       --time [--seeds 3] [--first-seed 1] [--threads 8] [--until 2] [--ladder SPP] \
#       [--resolution N] [--reference FILE] SCENE...
#
# --time measures instead of writing: per seed, the samples per pixel double from 1
# until the relative RMS of the nine patch luminances against reference.tsv (or FILE)
# is at most --until per cent (--ladder: on to SPP samples in any case, for the whole
# error curve), and the render time of that rung (one untimed render first, as
# bench/gi_box does) is that seed's time to the error; a line per rung and the median
# over the seeds, each with the load average. --resolution renders N x N instead of the
# camera's own size: patch means move with the resolution (a patch holds the pixels
# whose centres lie inside it), by up to 0.8 % between 256 x 256 and 512 x 512, so
# measure against a reference of the same size (bench/cornell_512.tsv for 512).
#
# SCENE is a name of tests/scenes/ ("cornell", "cornell_glass", "cornell_gap"). The
# scene is read from our own XML file (its triangle meshes, Whitted materials,
# diffuse emitters and pinhole camera), so both renderers see the same triangles; it
# is rendered once per seed (1, 2, ...) at the camera's resolution on the CPU with
# denoising, clamping, glossy filtering and light-sampling thresholds off, a one-pixel
# box filter and every bounce limit at 1024 (--direct: no bounce at all, the direct
# light alone), and written as linear floats. Each patch of tests/scenes/patches.tsv
# ("cornell" family, the emitter included) is averaged per seed; the output (default
# tests/scenes/reference.tsv, or reference_direct.tsv with --direct) gets one row per
# scene and patch: the mean of the per-seed means, its standard error, the samples per
# pixel and the seeds. Rows of other scenes already in the file are kept.
#
# How our materials map: a Whitted "Diffuse" channel is a Lambertian "Diffuse BSDF";
# "Reflection" a sharp "Glossy BSDF" of that colour and "Refraction" a sharp
# "Refraction BSDF" of that colour and index, added together (the Whitted material
# weights its perfect lobes by their colours alone); a "Diffuse Light" an "Emission"
# of its radiance on its front side (and back side when set) only.
import math
import os
import statistics
import time
import sys
import xml.etree.ElementTree as ET

import bpy
from mathutils import Matrix

HERE = os.path.dirname(os.path.abspath(__file__))
SCENES = os.path.join(HERE, "..", "tests", "scenes")


def arguments():
    argv = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
    opts = {"samples": 4096, "seeds": 8, "threads": 6, "direct": False, "out": None, "scenes": [],
            "time": False, "until": 2.0, "resolution": 0, "first_seed": 1, "ladder": 0, "reference": None}
    i = 0
    while i < len(argv):
        a = argv[i]
        if a == "--direct":
            opts["direct"] = True
        elif a == "--time":
            opts["time"] = True
        elif a == "--until":
            opts["until"] = float(argv[i + 1])
            i += 1
        elif a in ("--samples", "--seeds", "--threads", "--resolution", "--ladder"):
            opts[a[2:]] = int(argv[i + 1])
            i += 1
        elif a == "--first-seed":
            opts["first_seed"] = int(argv[i + 1])
            i += 1
        elif a == "--reference":
            opts["reference"] = argv[i + 1]
            i += 1
        elif a == "--out":
            opts["out"] = argv[i + 1]
            i += 1
        else:
            opts["scenes"].append(a)
        i += 1
    if opts["out"] is None:
        opts["out"] = os.path.join(SCENES, "reference_direct.tsv" if opts["direct"] else "reference.tsv")
    return opts


# --- our scene file ---

def parameters(element):
    return {p.get("Name"): p for p in element.findall("Parameter")}


def value(element, name, default=None):
    p = parameters(element).get(name)
    return default if p is None else p.get("Value")


def transform(text):
    v = [float(t) for t in text.split()]
    # Rows of a 3 x 4 matrix: the axes are its columns, the origin its last column.
    return [[v[0], v[1], v[2], v[3]], [v[4], v[5], v[6], v[7]], [v[8], v[9], v[10], v[11]], [0, 0, 0, 1]]


def rgb(text):
    return tuple(float(t) for t in text.split())


def channel(material, name):
    """The constant colour of a Whitted channel, or None."""
    for child in material.findall("Object"):
        if child.get("Identifier") == "./%s/Constant Texture" % name:
            return rgb(value(child, "Color"))
    return None


def read_scene(path):
    root = ET.parse(path).getroot()
    scene = next(o for o in root.iter("Object") if o.get("Type") == "Scene")
    models, camera = [], None
    for o in scene.findall("Object"):
        if o.get("Type") == "Model":
            surface = next(c for c in o.findall("Object") if c.get("Type") == "Surface")
            if surface.get("Identifier") != "Triangular Mesh":
                raise SystemExit("cycles_box: only triangle meshes are read, not " + surface.get("Identifier"))
            p = parameters(surface)
            vertices = [tuple(float(t) for t in q.get("xyz").split()) for q in p["Vertex List"].findall("P")]
            faces = [tuple(int(t) for t in q.get("ijk").split()) for q in p["Index List"].findall("F")]
            material = next((c for c in o.findall("Object") if c.get("Type") == "Material"), None)
            emittance = next((c for c in o.findall("Object") if c.get("Type") == "Emittance"), None)
            model = {"vertices": vertices, "faces": faces, "frame": transform(value(o, "Frame")),
                     "material": None, "emission": None}
            if material is not None:
                if material.get("Identifier") != "Whitted Material":
                    raise SystemExit("cycles_box: only Whitted materials are read")
                model["material"] = {"diffuse": channel(material, "Diffuse"),
                                     "reflection": channel(material, "Reflection"),
                                     "refraction": channel(material, "Refraction"),
                                     "ior": float(value(material, "Index of Refraction", "1"))}
                for other in ("Specular", "Translucent", "Transmitted", "Ambient"):
                    if channel(material, other) is not None:
                        raise SystemExit("cycles_box: the %s channel has no peer here" % other)
            if emittance is not None:
                if emittance.get("Identifier") != "Diffuse Light":
                    raise SystemExit("cycles_box: only diffuse lights are read")
                unit = value(emittance, "Unit", "Watts/sr/m2")
                if unit != "Watts/sr/m2":
                    raise SystemExit("cycles_box: emitters in W/sr/m2 only, not " + unit)
                scale = float(value(emittance, "Power", "1")) * float(value(emittance, "Efficiency", "1"))
                colour = rgb(value(next(c for c in emittance.findall("Object")), "Color"))
                model["emission"] = {"radiance": tuple(c * scale for c in colour),
                                     "front": value(emittance, "Front Side") == "1",
                                     "back": value(emittance, "Back Side") == "1"}
            models.append(model)
        elif o.get("Type") == "Camera" and camera is None:
            w, h = (int(t) for t in value(o, "Resolution").split("x"))
            camera = {"frame": transform(value(o, "Frame")), "focal": float(value(o, "Focal Length (mm)")),
                      "film": float(value(o, "Film Height (mm)")), "width": w, "height": h}
    return models, camera


# --- the same scene in Blender ---

def node_material(name, model):
    mat = bpy.data.materials.new(name)
    mat.use_nodes = True
    nodes, links = mat.node_tree.nodes, mat.node_tree.links
    nodes.clear()
    out = nodes.new("ShaderNodeOutputMaterial")
    shaders = []
    m = model["material"]
    if m is not None:
        if m["diffuse"] is not None:
            d = nodes.new("ShaderNodeBsdfDiffuse")
            d.inputs["Color"].default_value = (*m["diffuse"], 1)
            d.inputs["Roughness"].default_value = 0
            shaders.append(d)
        if m["reflection"] is not None:
            g = nodes.new("ShaderNodeBsdfGlossy")
            g.distribution = "SHARP"
            g.inputs["Color"].default_value = (*m["reflection"], 1)
            shaders.append(g)
        if m["refraction"] is not None:
            r = nodes.new("ShaderNodeBsdfRefraction")
            r.distribution = "SHARP"
            r.inputs["Color"].default_value = (*m["refraction"], 1)
            r.inputs["IOR"].default_value = m["ior"]
            shaders.append(r)
    e = model["emission"]
    if e is not None:
        emission = nodes.new("ShaderNodeEmission")
        emission.inputs["Color"].default_value = (*e["radiance"], 1)
        # Strength 1 on the emitting sides, 0 on the others (Cycles emits from both).
        geometry = nodes.new("ShaderNodeNewGeometry")
        side = nodes.new("ShaderNodeMath")
        side.operation = "MULTIPLY_ADD"
        front, back = (1.0 if e["front"] else 0.0), (1.0 if e["back"] else 0.0)
        links.new(geometry.outputs["Backfacing"], side.inputs[0])
        side.inputs[1].default_value = back - front
        side.inputs[2].default_value = front
        links.new(side.outputs[0], emission.inputs["Strength"])
        shaders.append(emission)
    if not shaders:  # no material: black on both sides
        black = nodes.new("ShaderNodeBsdfDiffuse")
        black.inputs["Color"].default_value = (0, 0, 0, 1)
        shaders.append(black)
    result = shaders[0]
    for s in shaders[1:]:
        add = nodes.new("ShaderNodeAddShader")
        links.new(result.outputs[0], add.inputs[0])
        links.new(s.outputs[0], add.inputs[1])
        result = add
    links.new(result.outputs[0], out.inputs["Surface"])
    return mat


def build(models, camera, opts):
    bpy.ops.wm.read_factory_settings(use_empty=True)
    scene = bpy.context.scene
    for i, model in enumerate(models):
        mesh = bpy.data.meshes.new("model%d" % i)
        mesh.from_pydata(model["vertices"], [], model["faces"])
        mesh.update()
        for poly in mesh.polygons:
            poly.use_smooth = False
        mesh.materials.append(node_material("material%d" % i, model))
        obj = bpy.data.objects.new("model%d" % i, mesh)
        obj.matrix_world = Matrix(model["frame"])
        scene.collection.objects.link(obj)

    cam_data = bpy.data.cameras.new("camera")
    cam_data.sensor_fit = "VERTICAL"
    cam_data.sensor_height = camera["film"]
    cam_data.lens = camera["focal"]
    cam_data.clip_start = 1e-4
    cam_data.clip_end = 1e6
    cam = bpy.data.objects.new("camera", cam_data)
    f = camera["frame"]
    # Ours looks along +Z with rows along +Y (down); Blender's looks along -Z, +Y up.
    cam.matrix_world = Matrix([[f[0][0], -f[0][1], -f[0][2], f[0][3]],
                               [f[1][0], -f[1][1], -f[1][2], f[1][3]],
                               [f[2][0], -f[2][1], -f[2][2], f[2][3]],
                               [0, 0, 0, 1]])
    scene.collection.objects.link(cam)
    scene.camera = cam

    world = bpy.data.worlds.new("black")
    world.use_nodes = True
    world.node_tree.nodes["Background"].inputs["Strength"].default_value = 0
    scene.world = world

    r = scene.render
    r.engine = "CYCLES"
    r.resolution_x, r.resolution_y, r.resolution_percentage = camera["width"], camera["height"], 100
    r.threads_mode = "FIXED"
    r.threads = opts["threads"]
    r.image_settings.file_format = "OPEN_EXR"
    r.image_settings.color_depth = "32"
    r.image_settings.exr_codec = "NONE"
    r.use_compositing = False
    r.use_sequencer = False
    scene.view_settings.view_transform = "Standard"
    scene.view_settings.look = "None"
    scene.view_settings.exposure = 0
    scene.view_settings.gamma = 1
    c = scene.cycles
    c.device = "CPU"
    c.samples = opts["samples"]
    c.use_adaptive_sampling = False
    c.use_denoising = False
    c.sample_clamp_direct = 0
    c.sample_clamp_indirect = 0
    c.blur_glossy = 0
    c.light_sampling_threshold = 0
    c.caustics_reflective = True
    c.caustics_refractive = True
    c.pixel_filter_type = "BOX"
    c.filter_width = 1.0
    c.film_exposure = 1.0
    limit = 0 if opts["direct"] else 1024
    c.max_bounces = limit
    c.diffuse_bounces = limit
    c.glossy_bounces = limit
    c.transmission_bounces = limit
    c.volume_bounces = 0
    c.transparent_max_bounces = limit
    return scene


def patches():
    rows = []
    with open(os.path.join(SCENES, "patches.tsv")) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            family, name, x0, y0, x1, y1 = line.rstrip("\n").split("\t")
            if family == "cornell":
                rows.append((name, float(x0), float(y0), float(x1), float(y1)))
    return rows


def render_means(scene, seed, width, height, rects, work, timing=None):
    scene.cycles.seed = seed
    path = os.path.join(work, "seed%d.exr" % seed)
    start = time.perf_counter()
    bpy.ops.render.render()
    if timing is not None:
        timing.append(time.perf_counter() - start)
    bpy.data.images["Render Result"].save_render(path)
    image = bpy.data.images.load(path)
    px = list(image.pixels)  # RGBA floats, bottom row first
    bpy.data.images.remove(image)
    os.remove(path)
    means = []
    for name, x0, y0, x1, y1 in rects:
        s, n = [0.0, 0.0, 0.0], 0
        for y in range(height):
            v = (y + 0.5) / height
            if v < y0 or v > y1:
                continue
            row = height - 1 - y
            for x in range(width):
                u = (x + 0.5) / width
                if u < x0 or u > x1:
                    continue
                k = 4 * (row * width + x)
                s = [s[0] + px[k], s[1] + px[k + 1], s[2] + px[k + 2]]
                n += 1
        means.append([c / n for c in s] if n else [0.0, 0.0, 0.0])
    return means


def luminance(rgb):
    return 0.265103 * rgb[0] + 0.670107 * rgb[1] + 0.0647906 * rgb[2]


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def time_to_error(opts, rects, work):
    reference = {}
    with open(opts["reference"] or os.path.join(SCENES, "reference.tsv")) as f:
        for line in f:
            if not line.startswith("#") and line.strip():
                row = line.split("\t")
                reference[(row[0], row[1])] = luminance([float(v) for v in row[2:5]])
    for name in opts["scenes"]:
        models, camera = read_scene(os.path.join(SCENES, name + ".xml"))
        if opts["resolution"] > 0:
            camera["width"] = camera["height"] = opts["resolution"]
        scene = build(models, camera, opts)
        targets = [reference[(name, patch)] for patch, *_ in rects]
        scene.cycles.samples = 1
        render_means(scene, 1, camera["width"], camera["height"], rects, work)  # untimed
        times = []
        for seed in range(opts["first_seed"], opts["first_seed"] + opts["seeds"]):
            samples, reached = 1, None
            while samples <= max(65536 if reached is None else 0, opts["ladder"]):
                scene.cycles.samples = samples
                timing = []
                means = render_means(scene, seed, camera["width"], camera["height"], rects, work, timing)
                rms = math.sqrt(sum(((luminance(m) - t) / t) ** 2 for m, t in zip(means, targets)) / len(targets))
                print("cycles_box: %s seed %d %5d spp %8.3f s rel RMS %5.2f%% load %s"
                      % (name, seed, samples, timing[0], 100 * rms, load()), flush=True)
                if rms <= opts["until"] / 100 and reached is None:
                    reached = timing[0]
                samples *= 2
            if reached is not None:
                times.append(reached)
        if times:
            print("cycles_box: %s time to %g%% on %d threads: median %.3f s of %s, load %s"
                  % (name, opts["until"], opts["threads"], statistics.median(times),
                     " ".join("%.3f" % t for t in times), load()), flush=True)


def main():
    opts = arguments()
    rects = patches()
    work = os.path.join(bpy.app.tempdir or "/tmp", "cycles_box")
    os.makedirs(work, exist_ok=True)
    if opts["time"]:
        time_to_error(opts, rects, work)
        return
    rows = {}
    if os.path.exists(opts["out"]):
        with open(opts["out"]) as f:
            for line in f:
                if not line.startswith("#") and line.strip():
                    rows[tuple(line.split("\t")[:2])] = line
    for name in opts["scenes"]:
        models, camera = read_scene(os.path.join(SCENES, name + ".xml"))
        if opts["resolution"] > 0:
            camera["width"] = camera["height"] = opts["resolution"]
        scene = build(models, camera, opts)
        per_seed = []
        for seed in range(1, opts["seeds"] + 1):
            per_seed.append(render_means(scene, seed, camera["width"], camera["height"], rects, work))
            print("cycles_box: %s seed %d of %d done" % (name, seed, opts["seeds"]), flush=True)
        n = len(per_seed)
        for i, (patch, *_) in enumerate(rects):
            mean = [sum(s[i][c] for s in per_seed) / n for c in range(3)]
            error = [math.sqrt(sum((s[i][c] - mean[c]) ** 2 for s in per_seed) / ((n - 1) * n)) if n > 1 else 0.0
                     for c in range(3)]
            rows[(name, patch)] = "%s\t%s\t%.6g\t%.6g\t%.6g\t%.3g\t%.3g\t%.3g\t%d\t1-%d\n" % (
                name, patch, *mean, *error, opts["samples"], n)
            print("cycles_box: %-14s %-18s %.5g %.5g %.5g +- %.2g %.2g %.2g" % (name, patch, *mean, *error), flush=True)
    with open(opts["out"] + ".tmp", "w") as f:
        f.write("# scene\tpatch\tr\tg\tb\terror r\terror g\terror b\tsamples per pixel\tseeds\n")
        f.write("# Blender %s Cycles (CPU), bench/cycles_box.py%s: means over the seeds and their standard errors\n"
                % (bpy.app.version_string, " --direct" if opts["direct"] else ""))
        for key in sorted(rows):
            f.write(rows[key])
    os.replace(opts["out"] + ".tmp", opts["out"])


main()
