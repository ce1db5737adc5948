#!/usr/bin/env bash
# Builds the example scenes with the engine itself:
#   examples/make_examples.sh OXEL_SCRIPT [FOLDER]
# OXEL_SCRIPT is the developer tool build/bin/oxel-script; FOLDER (default: this
# folder) receives box.qzx, outdoor.qzx, textured.qzx and textures/bricks.bmp.
#
# Each model is made by a script of its own and saved as a part; a scene's script
# merges the parts (scripts/scene_parts.sh). The brick bitmap is drawn by awk.
set -euo pipefail
tool=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
out=$(realpath "${2:-$here}")
mkdir -p "$out/textures"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

LC_ALL=C awk -f "$here/bricks.awk" >"$out/textures/bricks.bmp"
# Bitmap names are kept relative to the scene file's folder, and the scenes are
# saved under names relative to it: the XML modeller writes the name into the
# file's first line, which must not carry the folder of the machine that made it.
cd "$out"
out=.

# shellcheck source=../scripts/scene_parts.sh
source "$here/../scripts/scene_parts.sh"

# Smooth edges: a second pass of 3 x 3 samples where neighbours differ.
smooth='set "./Ray Tracers/Standard Ray Tracer/Antialiasing" String "Extra Pass 3x3"'

# The vertex and index lists of the box [0,X] x [0,Y] x [0,Z], faces wound outwards.
box_mesh() {
  local x=$1 y=$2 z=$3
  echo "set \"${M}Triangular Mesh/Vertex List\" \"Point3D List\" \"0 0 0 $x 0 0 0 $y 0 $x $y 0 0 0 $z $x 0 $z 0 $y $z $x $y $z\""
  echo "set \"${M}Triangular Mesh/Index List\" \"Triangle Index List\" \"0 2 3 0 3 1 4 5 7 4 7 6 0 1 5 0 5 4 2 6 7 2 7 3 0 4 6 0 6 2 1 3 7 1 7 5\""
}

# The light's bounces: final gathering (RAYS rays, light sampling, LEVELS levels,
# "Accuracy" ACCURACY; default one level of 100 rays at 0.25) into the irradiance
# cache, filled by the tracer's precomputation pass in blocks of 8 pixels first, the
# last level's hits lit by a photon map of 100,000 paths per source (the 100 nearest
# photons, twelve bounces, the photons' first hits left to the light sampling) with
# its caustic map: the light a glass ball focuses, which neither the rays nor the
# direct light estimator find. Against the bidirectional tracer of the same scene
# (tests/gi/presets_test.cpp) every region of the examples reads within 5 %; three
# gathering levels without photons left the box's ceiling 30 % dark and the floor
# under the glass ball without its crescent. Outdoors two levels at 0.1 render faster
# than one at 0.1, and one at 0.25 spreads the open lawn's light into the balls'
# shadows. Outside the textured scene's spot the light is what the few rays that
# find the small lit patch bring: 100 rays at 0.25 read the floor there a third too
# bright over sixteen seeds, 200 rays at 0.15 read it 7 % bright.
indirect_light() {
  local levels=${1:-1} accuracy=${2:-0.25} rays=${3:-100}
  local pm='./Irradiance Estimators/Photon Mapping/'
  local di='./Irradiance Estimators/Diffuse Interreflection/'
  echo 'message "./Irradiance Estimators/Add Photon Mapping"'
  echo "set \"${pm}Samples per Light\" Integer 100000"
  echo "set \"${pm}Global Photon Count\" Integer 100"
  echo "set \"${pm}Max Photon Tracing Depth\" Integer 12"
  echo "set \"${pm}Direct Lighting\" Boolean 0"
  echo "set \"${pm}Caustics\" Boolean 1"
  echo 'message "./Irradiance Estimators/Add Diffuse Interreflection"'
  echo 'set "./Irradiance Estimators/Active" String "Diffuse Interreflection"'
  echo "set \"${di}Secondary Estimator\" String \"Photon Mapping\""
  echo "set \"${di}Light Sampling\" Boolean 1"
  echo "set \"${di}Max Recursion Depth\" Integer $levels"
  echo "set \"${di}Final Gathering Rays\" Integer $rays"
  echo "set \"${di}Accuracy\" Real $accuracy"
  echo "set \"${di}Radiance Limit\" Real 0"
  echo 'set "./Ray Tracers/Standard Ray Tracer/Irradiance Precomputation" Integer 8'
}

# --- 1. box: a closed room with diffuse walls (red on the left, green on the right),
#        a square area light in the ceiling, a glass sphere and a mirror sphere, lit
#        by the light's bounces too. Units are metres, z is up, the camera looks
#        along +y from the front wall.
white="0.75 0.75 0.72"
part floor Plane "1 0 0 0 0 1 0 0 0 0 1 0" Floor < <(whitted Diffuse "$white")
part ceiling Plane "1 0 0 0 0 -1 0 0 0 0 -1 2" Ceiling < <(whitted Diffuse "$white")
part left Plane "0 0 1 -1 1 0 0 0 0 1 0 0" "Red Wall" < <(whitted Diffuse "0.7 0.12 0.1")
part right Plane "0 0 -1 1 1 0 0 0 0 -1 0 0" "Green Wall" < <(whitted Diffuse "0.12 0.55 0.15")
part back Plane "1 0 0 0 0 0 -1 1 0 1 0 0" "Back Wall" < <(whitted Diffuse "$white")
part front Plane "1 0 0 0 0 0 1 -2 0 -1 0 0" "Front Wall" < <(whitted Diffuse "$white")
part lamp "Triangular Mesh" "1 0 0 0 0 1 0 0 0 0 1 1.995" "Ceiling Lamp" <<EOF
set "${M}Triangular Mesh/Vertex List" "Point3D List" "-0.25 -0.05 0 0.25 -0.05 0 -0.25 0.45 0 0.25 0.45 0"
set "${M}Triangular Mesh/Index List" "Triangle Index List" "0 2 1 2 3 1"
$(whitted Diffuse "0.8 0.8 0.8")
message "${M}Null Emittance/Set Diffuse Light"
message "${M}Diffuse Light/Radiance/Set Constant Texture"
set "${M}Diffuse Light/Radiance/Constant Texture/Color" RGB "6 5.7 5.1"
EOF
part glass Sphere "1 0 0 0.4 0 1 0 0.3 0 0 1 0.35" "Glass Sphere" <<EOF
set "${M}Sphere/Radius" Real 0.35
$(whitted Specular "0.1 0.1 0.1" Reflection "0.1 0.1 0.1" Refraction "0.9 0.9 0.9")
set "${W}Index of Refraction" Real 1.5
set "${W}Specular Attenuation" String Fresnel
set "${W}Transmitted Attenuation" String Fresnel
EOF
part mirror Sphere "1 0 0 -0.45 0 1 0 0.45 0 0 1 0.4" "Mirror Sphere" <<EOF
set "${M}Sphere/Radius" Real 0.4
$(whitted Reflection "0.9 0.9 0.9")
EOF
scene box.qzx floor ceiling left right back front lamp glass mirror <<EOF
message "${S}Cameras/Add Pinhole Camera"
set "${S}Cameras/Pinhole Camera/Frame" Transform "1 0 0 0 0 0 1 -1.95 0 -1 0 1"
set "${S}Cameras/Pinhole Camera/Focal Length (mm)" Real 19
set "${S}Cameras/Pinhole Camera/Resolution" String "320x240"
set "./Direct Light Estimators/Refraction Enhanced/Antialiasing" String "Medium"
$smooth
$(indirect_light)
EOF

# --- 2. outdoor: a house, two spheres and a lawn under the physical sky, lit by the
#        sun of a June afternoon in Paris.
part lawn Plane "1 0 0 0 0 1 0 0 0 0 1 0" Lawn < <(whitted Diffuse "0.3 0.42 0.22")
part house "Triangular Mesh" "1 0 0 -1.2 0 1 0 3.5 0 0 1 0" House < <(box_mesh 2.4 2 1.8; whitted Diffuse "0.8 0.76 0.68")
part ball Sphere "1 0 0 1.9 0 1 0 1.6 0 0 1 0.5" "Red Ball" < <(echo "set \"${M}Sphere/Radius\" Real 0.5"; whitted Diffuse "0.7 0.1 0.08" Specular "0.3 0.3 0.3")
part chrome Sphere "1 0 0 -1.9 0 1 0 1.2 0 0 1 0.4" "Chrome Ball" < <(echo "set \"${M}Sphere/Radius\" Real 0.4"; whitted Reflection "0.85 0.85 0.85")
scene outdoor.qzx lawn house ball chrome <<EOF
message "${S}GenerateSun 2.35 48.85 GT1 21-6-2008 16:00:00"
set "${S}Default Global Settings/Background Type" String "Physical Sky"
message "${S}Cameras/Add Pinhole Camera"
set "${S}Cameras/Pinhole Camera/Frame" Transform "1 0 0 0 0 -0.1736 0.9848 -3 0 -0.9848 -0.1736 1.4"
set "${S}Cameras/Pinhole Camera/Resolution" String "320x240"
$smooth
$(indirect_light 2 0.1)
EOF

# --- 3. textured: a brick floor and wall and a white sphere under a spot light.
bricks() {
  echo "message \"${M}Null Material/Set Whitted Material\""
  echo "message \"${W}Diffuse/Set Bitmap Texture\""
  echo "set \"${W}Diffuse/Bitmap Texture/Filename\" String \"textures/bricks.bmp\""
  echo "set \"${W}Diffuse/Bitmap Texture/Projection\" String Cubic"
  echo "set \"${W}Diffuse/Bitmap Texture/Scale X\" Real $1"
  echo "set \"${W}Diffuse/Bitmap Texture/Scale Y\" Real $1"
}
part paving Plane "1 0 0 0 0 1 0 0 0 0 1 0" "Brick Floor" < <(bricks 0.6)
part wall Plane "1 0 0 0 0 0 -1 2 0 1 0 0" "Brick Wall" < <(bricks 0.6)
part globe Sphere "1 0 0 0 0 1 0 0.6 0 0 1 0.5" "Blue Sphere" < <(echo "set \"${M}Sphere/Radius\" Real 0.5"; whitted Diffuse "0.3 0.4 0.65" Specular "0.25 0.25 0.25")
scene textured.qzx paving wall globe <<EOF
message "${S}Lights/Add Default Light"
set "${S}Lights/Default Light/Frame" Transform "1 0 0 0 0 -0.768 0.640 -1.5 0 -0.640 -0.768 3.4"
message "${S}Lights/Default Light/Null Emittance/Set Spot Light"
message "${S}Lights/Default Light/Spot Light/Radiance/Set Constant Texture"
set "${S}Lights/Default Light/Spot Light/Radiance/Constant Texture/Color" RGB "1 0.9 0.75"
set "${S}Lights/Default Light/Spot Light/Hot Spot" Real 35
set "${S}Lights/Default Light/Spot Light/Fall Off" Real 55
set "${S}Lights/Default Light/Multiplier" Real 20
message "${S}Cameras/Add Pinhole Camera"
set "${S}Cameras/Pinhole Camera/Frame" Transform "1 0 0 0 0 -0.2588 0.9659 -3.2 0 -0.9659 -0.2588 1.3"
set "${S}Cameras/Pinhole Camera/Resolution" String "320x240"
$smooth
$(indirect_light 1 0.15 200)
EOF
