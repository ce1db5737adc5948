#!/usr/bin/env bash
# Builds what the program offers beside its scenes, with the engine itself:
#   examples/make_items.sh OXEL_SCRIPT FOLDER
# OXEL_SCRIPT is the developer tool build/bin/oxel-script; FOLDER (the program's
# folder) receives
#   Models/Basic/   a model library for Insert > Models (Basic.xml, Basic.names),
#   Globals/Skies/  global settings for Insert > Global Settings, one scene a sky,
#   ies/            photometric files for the IES light's file dialog.
# Each model is made by a script of its own (scripts/scene_parts.sh) and merged into
# the library's document; each sky is a scene of global settings alone, read and
# written again by the engine; the IES files are written by awk from closed forms.
set -euo pipefail
tool=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$2"
root=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck source=../scripts/scene_parts.sh
source "$here/../scripts/scene_parts.sh"

# --- Models/Basic: a ball, a glass ball and a floor, at the origin.
mkdir -p "$root/Models/Basic"
# The modeller writes the saved name into the file: relative to the library's folder.
cd "$root/Models/Basic"
out=.
part ball Sphere "1 0 0 0 0 1 0 0 0 0 1 0.5" "Ball" < <(echo "set \"${M}Sphere/Radius\" Real 0.5"; whitted Diffuse "0.7 0.7 0.7")
part glass Sphere "1 0 0 0 0 1 0 0 0 0 1 0.5" "Glass Ball" < <(echo "set \"${M}Sphere/Radius\" Real 0.5"; whitted Refraction "0.9 0.9 0.9" Reflection "0.1 0.1 0.1")
part floor Plane "1 0 0 0 0 1 0 0 0 0 1 0" "Floor" < <(whitted Diffuse "0.6 0.6 0.6")
scene Basic.xml ball glass floor </dev/null
printf '%s\n' "Ball" "Glass Ball" "Floor" >Basic.names

# --- Globals/Skies: one scene a sky, holding only its global settings.
mkdir -p "$root/Globals/Skies"
cd "$root/Globals/Skies"
sky() {  # sky NAME, then the global settings' parameter lines on standard input
  {
    echo '<Root Label="Default Kernel" Name="" Type="Kernel">'
    echo "<Object Identifier=\"./Scenes/$1\" Label=\"Default Scene\" Name=\"$1\" Type=\"Scene\">"
    echo '<Object Identifier="Default Global Settings" Label="Default Global Settings" Name="" Type="Global Settings">'
    cat
    echo '</Object>'
    echo '</Object>'
    echo "<Parameter Name=\"./Scenes/Active\" Type=\"String\" Value=\"$1\"/>"
    echo '</Root>'
  } >"$work/sky.xml"
  printf 'message "Load %s"\nmessage "Save %s.xml"\n' "$work/sky.xml" "$1" >"$work/sky.qst"
  run "$work/sky.qst"
}
sky "Physical Sky" <<EOF
<Parameter Name="Background Type" Type="String" Value="Physical Sky"/>
<Parameter Name="Sky Intensity" Type="Real" Value="1"/>
EOF
sky "Blue Sky" <<EOF
<Parameter Name="Background Type" Type="String" Value="Sky Color"/>
<Parameter Name="Background Color" Type="RGB" Value="0.45 0.62 0.9"/>
<Parameter Name="Sky Intensity" Type="Real" Value="1"/>
EOF
sky "Grey Studio" <<EOF
<Parameter Name="Background Type" Type="String" Value="Sky Color"/>
<Parameter Name="Background Color" Type="RGB" Value="0.5 0.5 0.5"/>
<Parameter Name="Sky Intensity" Type="Real" Value="1"/>
EOF

# --- ies: type C photometry over the lower half (0 to 90 degrees from the nadir,
# every 5 degrees), one plane of symmetry: I(theta) = PEAK cos(theta)^POWER.
mkdir -p "$root/ies"
ies() {  # ies NAME PEAK POWER
  LC_ALL=C awk -v name="$1" -v peak="$2" -v power="$3" 'BEGIN {
    print "IESNA:LM-63-1995"
    print "[TEST] made by examples/make_items.sh"
    print "[MANUFAC] Quarimond"
    print "[LUMINAIRE] " name ", " peak " cd times cos^" power
    print "TILT=NONE"
    print "1 1000 1 19 1 1 2 0.1 0.1 0"
    print "1 1 60"
    line = ""; for (i = 0; i <= 90; i += 5) line = line (i ? " " : "") i; print line
    print "0"
    line = ""
    for (i = 0; i <= 90; i += 5) {
      c = cos(i * 3.14159265358979 / 180); v = c <= 1e-9 ? 0 : peak * exp(power * log(c))
      line = line (i ? " " : "") sprintf("%.3f", v)
    }
    print line
  }' >"$root/ies/$1.ies"
}
ies Downlight 400 1
ies Spot 1200 8
ies Wide 250 0.5
