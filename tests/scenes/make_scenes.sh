#!/usr/bin/env bash
# Builds the global-illumination test scenes with the engine itself, and the table of
# their analytic values:
#   tests/scenes/make_scenes.sh OXEL_SCRIPT [FOLDER]
# OXEL_SCRIPT is the developer tool build/bin/oxel-script; FOLDER (default: this
# folder) receives the ".xml" scenes and analytic.tsv. Units are metres, z is up; the
# meshes are drawn by shapes.awk. README.md beside this script describes the scenes.
set -euo pipefail
tool=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "${2:-$here}"
cd "${2:-$here}"
out=.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=../../scripts/scene_parts.sh
source "$here/../../scripts/scene_parts.sh"

identity="1 0 0 0 0 1 0 0 0 0 1 0"
# Turns z into world +y: (x, y, z) -> (x, z, -y).
turned="1 0 0 0 0 0 1 0 0 -1 0 0"

# mesh SHAPE "NUMBERS" [SCALE]: the lines of a triangle mesh.
mesh() { awk -v M="$M" -v shape="$1" -v args="$2" -v s="${3:-1}" -f "$here/shapes.awk"; }

# The emitting lines of a "Diffuse Light" of radiance Le on the given sides.
glow() {
  echo "message \"${M}Null Emittance/Set Diffuse Light\""
  echo "message \"${M}Diffuse Light/Radiance/Set Constant Texture\""
  echo "set \"${M}Diffuse Light/Radiance/Constant Texture/Color\" RGB \"$1 $1 $1\""
  echo "set \"${M}Diffuse Light/Front Side\" Boolean $2"
  echo "set \"${M}Diffuse Light/Back Side\" Boolean $3"
}

# An omni light of intensity I (W/sr) at a point, falling off with the inverse square.
omni() {
  echo "message \"${S}Lights/Add Default Light\""
  echo "set \"${S}Lights/Default Light/Frame\" Transform \"1 0 0 $2 0 1 0 $3 0 0 1 $4\""
  echo "message \"${S}Lights/Default Light/Null Emittance/Set Omni Light\""
  echo "message \"${S}Lights/Default Light/Omni Light/Radiance/Set Constant Texture\""
  echo "set \"${S}Lights/Default Light/Omni Light/Radiance/Constant Texture/Color\" RGB \"$1 $1 $1\""
  echo "set \"${S}Lights/Default Light/Omni Light/Attenuation\" String \"Inverse Square\""
}

# camera FRAME [FOCAL_MM] [RESOLUTION]
camera() {
  echo "message \"${S}Cameras/Add Pinhole Camera\""
  echo "set \"${S}Cameras/Pinhole Camera/Frame\" Transform \"$1\""
  echo "set \"${S}Cameras/Pinhole Camera/Focal Length (mm)\" Real ${2:-25}"
  echo "set \"${S}Cameras/Pinhole Camera/Resolution\" String \"${3:-64x64}\""
}

# The direct-light road as the scenes are saved: every area light sampled densely.
road() {
  echo "set \"./Ray Tracers/Standard Ray Tracer/Antialiasing\" String \"None\""
  echo "set \"./Direct Light Estimators/Refraction Enhanced/Antialiasing\" String \"High\""
}

table=analytic.tsv
printf '# scene\tquantity\tk\tvalue\n' >"$table"
# row SCENE QUANTITY BASE RATIO: BASE x (1 + RATIO + ... + RATIO^k) for k = 0 to 3, and
# BASE / (1 - RATIO) as k = inf.
row() {
  awk -v s="$1" -v q="$2" -v b="$3" -v r="$4" 'BEGIN {
    t = 0; p = 1
    for (k = 0; k <= 3; ++k) { t += p; p *= r; printf "%s\t%s\t%d\t%.7g\n", s, q, k, b * t }
    printf "%s\t%s\tinf\t%.7g\n", s, q, b / (1 - r)
  }' >>"$table"
}

# Looking along +y from the origin: image columns along +x, rows down (-z).
inside="1 0 0 0 0 0 1 0 0 -1 0 0"

# --- furnace A: a closed sphere of radius R and albedo a whose inner side emits Le;
#     a "Sphere" (the inside is its back side) and a subdivided icosahedron twin
#     wound inwards. Every wall point reads Le (1 + a + ... + a^k).
R=1
Le=1
for a in 0.5 0.8; do
  tag=${a#0.}0
  part "sphere-$tag" Sphere "$identity" < <(echo "set \"${M}Sphere/Radius\" Real $R"; whitted Diffuse "$a $a $a"; glow $Le 0 1)
  part "ball-$tag" "Triangular Mesh" "$identity" < <(mesh sphere "0 0 0 $R 3 1"; whitted Diffuse "$a $a $a"; glow $Le 1 0)
  scene "furnace_a_sphere_a$tag.xml" "sphere-$tag" < <(camera "$inside"; road)
  scene "furnace_a_mesh_a$tag.xml" "ball-$tag" < <(camera "$inside"; road)
  row "furnace_a_sphere_a$tag" "wall radiance" $Le $a
  row "furnace_a_mesh_a$tag" "wall radiance" $Le $a
done

# --- furnace B: the sphere (radius RB) not emitting, an omni light of intensity I at
#     its centre. The wall reads a I / (pi RB^2) (1 + a + ... + a^k).
RB=2
I=8
for a in 0.5 0.8; do
  tag=${a#0.}0
  part "dark-$tag" Sphere "$identity" < <(echo "set \"${M}Sphere/Radius\" Real $RB"; whitted Diffuse "$a $a $a")
  scene "furnace_b_a$tag.xml" "dark-$tag" < <(omni $I 0 0 0; camera "$inside"; road)
  row "furnace_b_a$tag" "wall radiance" "$(awk -v a=$a -v I=$I -v R=$RB 'BEGIN { printf "%.9g", a * I / (atan2(0, -1) * R * R) }')" $a
done

# --- furnace C: furnace B's light and wall as a mesh, for the estimators that collect
#     on meshes: an icosahedron subdivided four times (5120 triangles, wound inwards,
#     radius RC) around an omni light of intensity IC at its centre. Its walls read
#     a IC / (pi RC^2) (1 + a + ... + a^k), within the flat triangles' 0.1 % (their
#     area falls short of the sphere's by that much).
RC=1
IC=2
for a in 0.5 0.8; do
  tag=${a#0.}0
  part "faceted-$tag" "Triangular Mesh" "$identity" < <(mesh sphere "0 0 0 $RC 4 1"; whitted Diffuse "$a $a $a")
  scene "furnace_c_a$tag.xml" "faceted-$tag" < <(omni $IC 0 0 0; camera "$inside"; road)
  row "furnace_c_a$tag" "wall radiance" "$(awk -v a=$a -v I=$IC -v R=$RC 'BEGIN { printf "%.9g", a * I / (atan2(0, -1) * R * R) }')" $a
done

# --- sky: a uniform sky of radiance L ("Sky Color") over an upward unit square of
#     albedo aS at z = 0, and over a white open-top box BW wide and BW/4 high. Each
#     also turned with its "Sky Frame" so that the scene's z axis is world +y.
L=1.5
aS=0.6
BW=1
H=0.25
h=$(awk -v w=$BW 'BEGIN { print w / 2 }')
box="-$h -$h 0 $h -$h 0 $h $h 0 -$h $h 0"                  # floor, up
box="$box -$h -$h 0 -$h $h 0 -$h $h $H -$h -$h $H"         # x = -W/2, facing +x
box="$box $h -$h 0 $h -$h $H $h $h $H $h $h 0"             # x = +W/2, facing -x
box="$box -$h -$h 0 -$h -$h $H $h -$h $H $h -$h 0"         # y = -W/2, facing +y
box="$box -$h $h 0 $h $h 0 $h $h $H -$h $h $H"             # y = +W/2, facing -y
# Looking down from 1.5 above the floor: columns along +x, rows along -y.
above="1 0 0 0 0 -1 0 0 0 0 -1 1.5"
above_turned="1 0 0 0 0 0 -1 1.5 0 1 0 0"
for turn in plain turned; do
  if [ $turn = plain ]; then frame=$identity; view=$above; suffix=""; else frame=$turned; view=$above_turned; suffix=_turned; fi
  part "square-$turn" "Triangular Mesh" "$frame" < <(mesh quads "-0.5 -0.5 0 0.5 -0.5 0 0.5 0.5 0 -0.5 0.5 0"; whitted Diffuse "$aS $aS $aS")
  part "open-$turn" "Triangular Mesh" "$frame" < <(mesh quads "$box"; whitted Diffuse "1 1 1")
  sky() {
    # A scene gets its global settings from a generated sun alone; the sun goes again.
    echo "message \"${S}GenerateSun 0 0 GT0 21-6-2008 12:00:00\""
    echo "message \"${S}Lights/sun/Remove\""
    echo "set \"${S}Default Global Settings/Background Type\" String \"Sky Color\""
    echo "set \"${S}Default Global Settings/Background Color\" RGB \"$L $L $L\""
    echo "set \"${S}Default Global Settings/Sky Frame\" Transform \"$frame\""
  }
  scene "sky_square$suffix.xml" "square-$turn" < <(sky; camera "$view"; road)
  scene "sky_box$suffix.xml" "open-$turn" < <(sky; camera "$view"; road)
  row "sky_square$suffix" "square radiance" "$(awk -v a=$aS -v L=$L 'BEGIN { print a * L }')" 0
  # The floor's centre sees the sky through the opening with the form factor of a
  # BW x BW square at height H, four times that of a point under a corner of a quarter.
  awk -v s="sky_box$suffix" -v L=$L -v w=$BW -v hh=$H 'BEGIN {
    A = w / 2 / hh; r = sqrt(1 + A * A)
    F = 4 / (2 * atan2(0, -1)) * 2 * A / r * atan2(A, r)
    printf "%s\tfloor centre radiance\t0\t%.7g\n%s\tbox radiance\tinf\t%.7g\n", s, L * F, s, L
  }' >>"$table"
done

# --- energy: a closed box 2 x 1.5 x 1 of albedo aE, wound inwards, with an omni light
#     of power PHI (intensity PHI / 4 pi). A method that keeps D bounces stores or
#     deposits PHI (1 + aE + ... + aE^D).
aE=0.5
PHI=100
IE=$(awk -v p=$PHI 'BEGIN { printf "%.7g", p / (4 * atan2(0, -1)) }')
room="0 0 0 0 1.5 0 2 1.5 0 2 0 0 0 0 1 2 0 1 2 1.5 1 0 1.5 1"   # floor, ceiling: facing in
room="$room 0 0 0 2 0 0 2 0 1 0 0 1 0 1.5 0 0 1.5 1 2 1.5 1 2 1.5 0" # y = 0 and y = 1.5
room="$room 0 0 0 0 0 1 0 1.5 1 0 1.5 0 2 0 0 2 1.5 0 2 1.5 1 2 0 1" # x = 0 and x = 2
part room "Triangular Mesh" "$identity" < <(mesh quads "$room"; whitted Diffuse "$aE $aE $aE")
scene energy.xml room < <(omni "$IE" 0.7 0.6 0.55; camera "1 0 0 1 0 0 1 0.05 0 -1 0 0.5" 20; road)
row energy "stored power" $PHI $aE

# --- fog slab: an upward floor FW x FW of albedo aF at z = 0 under an omni light of
#     intensity IF at height HF; between them a clear slab (a pass-through material)
#     of thickness hF from z = zF, as wide as the floor, filled with a "Simple Fog
#     Interior" that absorbs with extinction sigmaF per metre and scatters nothing.
#     The camera looks down from below the slab. With "Compute Volume Transfer" on,
#     the light reaching a floor point at angle theta from the vertical is attenuated
#     by exp(-sigmaF hF / cos theta): the floor's centre reads aF IF / (pi HF^2) times
#     exp(-sigmaF hF) ("fogged"), and aF IF / (pi HF^2) without the attenuation
#     ("clear"). Nothing sends light back to the floor (k = 0 is every bounce).
FW=4
aF=0.5
IF=8
HF=1.5
zF=0.5
hF=0.2
sigmaF=2
part floor "Triangular Mesh" "$identity" < <(mesh quads "-2 -2 0 2 -2 0 2 2 0 -2 2 0"; whitted Diffuse "$aF $aF $aF")
part slab "Triangular Mesh" "$identity" < <(mesh block "0 0 $zF $FW $FW $hF 0"; whitted Refraction "1 1 1"
  echo "message \"${M}Null Interior/Set Simple Fog Interior\""
  echo "set \"${M}Simple Fog Interior/Falloff\" RGB \"$sigmaF $sigmaF $sigmaF\"")
scene fog_slab.xml floor slab < <(omni $IF 0 0 $HF; camera "1 0 0 0 0 -1 0 0 0 0 -1 0.4" 25 32x32; road)
awk -v a=$aF -v I=$IF -v H=$HF -v h=$hF -v s=$sigmaF 'BEGIN {
  e = a * I / (atan2(0, -1) * H * H)
  printf "fog_slab\tclear floor centre radiance\t0\t%.7g\nfog_slab\tfogged floor centre radiance\t0\t%.7g\n", e, e * exp(-s * h)
}' >>"$table"

# --- mirror caustic: an upward floor MW x MW of albedo aC at z = 0, a mirror of the
#     same size (reflectance 1) facing it at height MC, an omni light of intensity IC
#     between them at height hC; the camera looks down at the floor's centre. The
#     light the mirror sends to the floor is a caustic (light, mirror, diffuse): the
#     light's image at 2 MC - hC gives the floor's centre the irradiance
#     IC / (2 MC - hC)^2.
MW=4
aC=0.5
MC=1
hC=0.5
IC=8
part caustic-floor "Triangular Mesh" "$identity" < <(mesh quads "-2 -2 0 2 -2 0 2 2 0 -2 2 0"; whitted Diffuse "$aC $aC $aC")
part caustic-mirror "Triangular Mesh" "$identity" < <(mesh quads "-2 -2 $MC -2 2 $MC 2 2 $MC 2 -2 $MC"; whitted Reflection "1 1 1")
scene mirror_caustic.xml caustic-floor caustic-mirror < <(omni $IC 0 0 $hC; camera "1 0 0 0 0 -1 0 0 0 0 -1 0.25" 25 9x9; road)
awk -v I=$IC -v M=$MC -v h=$hC 'BEGIN { d = 2 * M - h
  printf "mirror_caustic\tfloor centre caustic irradiance\t0\t%.7g\n", I / (d * d) }' >>"$table"

# --- the Cornell box: a cube of side 1 open at y = 0, white, red (x = 0) and green
#     (x = 1) Lambertian walls, a square emitter of side 0.25 under the ceiling facing
#     down (front side only), a short and a tall white block; the camera looks in
#     along +y. Variants: a glass ball on the short block and a mirror ball on the
#     floor; a false ceiling at z = 0.89 that leaves a gap of 0.05 along the back wall,
#     so the emitter above it lights the room only through the gap; copies of the plain
#     box scaled by 0.1 and 100. All surfaces are triangle meshes; nothing emits but the
#     square (radiance CL).
CL=20
cornell() {  # cornell FILE SCALE VARIANT
  local s=$2 v=$3 id=$1
  id=${id%.xml}
  part "$id-white" "Triangular Mesh" "$identity" < <(mesh quads "0 0 0 1 0 0 1 1 0 0 1 0 0 0 1 0 1 1 1 1 1 1 0 1 0 1 0 1 1 0 1 1 1 0 1 1" "$s"; whitted Diffuse "0.75 0.75 0.75")
  part "$id-red" "Triangular Mesh" "$identity" < <(mesh quads "0 0 0 0 1 0 0 1 1 0 0 1" "$s"; whitted Diffuse "0.75 0.1 0.1")
  part "$id-green" "Triangular Mesh" "$identity" < <(mesh quads "1 0 0 1 0 1 1 1 1 1 1 0" "$s"; whitted Diffuse "0.1 0.75 0.1")
  part "$id-lamp" "Triangular Mesh" "$identity" < <(mesh quads "0.375 0.375 0.995 0.375 0.625 0.995 0.625 0.625 0.995 0.625 0.375 0.995" "$s"; glow $CL 1 0)
  part "$id-short" "Triangular Mesh" "$identity" < <(mesh block "0.68 0.36 0 0.28 0.28 0.28 -17" "$s"; whitted Diffuse "0.75 0.75 0.75")
  part "$id-tall" "Triangular Mesh" "$identity" < <(mesh block "0.33 0.64 0 0.28 0.28 0.56 17" "$s"; whitted Diffuse "0.75 0.75 0.75")
  local parts=("$id-white" "$id-red" "$id-green" "$id-lamp" "$id-short" "$id-tall")
  if [ "$v" = glass ]; then
    part "$id-glass" "Triangular Mesh" "$identity" < <(mesh sphere "0.68 0.36 0.4 0.12 3 0" "$s"
      whitted Reflection "0.1 0.1 0.1" Refraction "0.9 0.9 0.9"; echo "set \"${W}Index of Refraction\" Real 1.5")
    part "$id-mirror" "Triangular Mesh" "$identity" < <(mesh sphere "0.2 0.24 0.12 0.12 3 0" "$s"; whitted Reflection "0.9 0.9 0.9")
    parts+=("$id-glass" "$id-mirror")
  elif [ "$v" = gap ]; then
    part "$id-panel" "Triangular Mesh" "$identity" < <(mesh block "0.5 0.475 0.89 1 0.95 0.01 0" "$s"; whitted Diffuse "0.75 0.75 0.75")
    parts+=("$id-panel")
  fi
  local eye
  eye="1 0 0 $(awk -v s="$s" 'BEGIN { printf "%.7g 0 0 1 %.7g 0 -1 0 %.7g", 0.5 * s, -1.5 * s, 0.5 * s }')"
  scene "$1" "${parts[@]}" < <(camera "$eye" 35 256x256; road)
}
cornell cornell.xml 1 plain
cornell cornell_glass.xml 1 glass
cornell cornell_gap.xml 1 gap
cornell cornell_x0.1.xml 0.1 plain
cornell cornell_x100.xml 100 plain
