# The vertex and index lists of the test scenes' triangle meshes, as two lines of
# engine script for the model at prefix M:
#   awk -v M=PATH -v shape=SHAPE -v args="NUMBERS" [-v s=SCALE] -f shapes.awk
# Every coordinate is multiplied by s (default 1). A triangle (a, b, c) faces the side
# from which a, b, c run counter-clockwise, (b - a) x (c - a).
#   quads   x0 y0 z0 x1 y1 z1 x2 y2 z2 x3 y3 z3 ...: each quad two triangles, facing
#           the side from which its corners run counter-clockwise;
#   block   cx cy z0 w d h degrees: a closed box w x d x h standing on z = z0 with
#           its centre at (cx, cy), turned about its vertical axis, faces outwards;
#   sphere  cx cy cz r level inward: an icosahedron subdivided `level` times with its
#           vertices on the sphere, faces outwards (inward 0) or inwards (1).
function vertex(x, y, z) {
    vx[nv] = x; vy[nv] = y; vz[nv] = z
    return nv++
}
function triangle(a, b, c) { ta[nt] = a; tb[nt] = b; tc[nt] = c; nt++ }
function quad(p, q, r, t) { triangle(p, q, r); triangle(p, r, t) }
# The midpoint of an edge pushed out onto the unit sphere, made once per edge.
function middle(i, j,    key, x, y, z, l) {
    key = i < j ? i "," j : j "," i
    if (key in mid) return mid[key]
    x = (vx[i] + vx[j]) / 2; y = (vy[i] + vy[j]) / 2; z = (vz[i] + vz[j]) / 2
    l = sqrt(x * x + y * y + z * z)
    return mid[key] = vertex(x / l, y / l, z / l)
}
function number(v) {
    v = sprintf("%.7g", v * s)
    return v == "-0" ? "0" : v
}
BEGIN {
    if (s == "") s = 1
    n = split(args, a, " ")
    nv = 0; nt = 0
    if (shape == "quads") {
        for (q = 0; q + 12 <= n; q += 12) {
            b = nv
            for (k = 0; k < 4; ++k) vertex(a[q + 3 * k + 1], a[q + 3 * k + 2], a[q + 3 * k + 3])
            quad(b, b + 1, b + 2, b + 3)
        }
    } else if (shape == "block") {
        cx = a[1]; cy = a[2]; z0 = a[3]; w = a[4] / 2; d = a[5] / 2; h = a[6]
        t = a[7] * atan2(0, -1) / 180; c = cos(t); sn = sin(t)
        for (k = 0; k < 8; ++k) {  # bit 0: +x, bit 1: +y, bit 2: top
            x = (k % 2 ? w : -w); y = (int(k / 2) % 2 ? d : -d)
            vertex(cx + c * x - sn * y, cy + sn * x + c * y, k >= 4 ? z0 + h : z0)
        }
        quad(0, 2, 3, 1); quad(4, 5, 7, 6)  # bottom, top
        quad(0, 1, 5, 4); quad(2, 6, 7, 3)  # -y, +y
        quad(0, 4, 6, 2); quad(1, 3, 7, 5)  # -x, +x
    } else if (shape == "sphere") {
        g = (1 + sqrt(5)) / 2; l = sqrt(1 + g * g)
        split("-1 g 0 1 g 0 -1 -g 0 1 -g 0 0 -1 g 0 1 g 0 -1 -g 0 1 -g g 0 -1 g 0 1 -g 0 -1 -g 0 1", p, " ")
        for (k = 0; k < 12; ++k) {
            for (j = 1; j <= 3; ++j) { e = p[3 * k + j]; u[j] = e == "g" ? g : e == "-g" ? -g : e + 0 }
            vertex(u[1] / l, u[2] / l, u[3] / l)
        }
        split("0 11 5 0 5 1 0 1 7 0 7 10 0 10 11 1 5 9 5 11 4 11 10 2 10 7 6 7 1 8 " \
              "3 9 4 3 4 2 3 2 6 3 6 8 3 8 9 4 9 5 2 4 11 6 2 10 8 6 7 9 8 1", f, " ")
        for (k = 0; k < 20; ++k) triangle(f[3 * k + 1], f[3 * k + 2], f[3 * k + 3])
        for (level = 0; level < a[5]; ++level) {
            m = nt; nt = 0
            for (k = 0; k < m; ++k) { oa[k] = ta[k]; ob[k] = tb[k]; oc[k] = tc[k] }
            for (k = 0; k < m; ++k) {
                ab = middle(oa[k], ob[k]); bc = middle(ob[k], oc[k]); ca = middle(oc[k], oa[k])
                triangle(oa[k], ab, ca); triangle(ob[k], bc, ab); triangle(oc[k], ca, bc); triangle(ab, bc, ca)
            }
        }
        for (k = 0; k < nv; ++k) { vx[k] = a[1] + a[4] * vx[k]; vy[k] = a[2] + a[4] * vy[k]; vz[k] = a[3] + a[4] * vz[k] }
        if (a[6] + 0) for (k = 0; k < nt; ++k) { e = tb[k]; tb[k] = tc[k]; tc[k] = e }
    } else {
        print "shapes.awk: unknown shape " shape > "/dev/stderr"
        exit 1
    }
    line = ""
    for (k = 0; k < nv; ++k) line = line (k ? " " : "") number(vx[k]) " " number(vy[k]) " " number(vz[k])
    printf "set \"%sTriangular Mesh/Vertex List\" \"Point3D List\" \"%s\"\n", M, line
    line = ""
    for (k = 0; k < nt; ++k) line = line (k ? " " : "") ta[k] " " tb[k] " " tc[k]
    printf "set \"%sTriangular Mesh/Index List\" \"Triangle Index List\" \"%s\"\n", M, line
}
