"""Polarisation parameters of averaged spectral matrices.

Input: the nine real numbers of each Hermitian matrix S (specmatrix.PARTS,
S_ij = <X_i conj(X_j)>) and a unit reference direction b0 (the spin axis, or
the background field), per matrix or one for all. Conventions:

- power: the trace of S, unit^2/Hz.
- degree of polarisation, three-dimensional (Samson & Olson 1980):
  P^2 = (3 tr(S^2) - tr(S)^2) / (2 tr(S)^2); 1 for a single polarised wave,
  0 for isotropic noise.
- wave normal (Means 1972), from the imaginary part of S alone: the axial
  vector n = (Im S_12, Im S_20, Im S_01) of the antisymmetric Im S is along
  the wave vector, whose sign a magnetic field alone cannot tell. It is taken
  on the side of b0 (n . b0 >= 0): the polar angle, degrees from b0, lies in
  0 .. 90; the azimuth, degrees in -180 .. 180, is measured in the plane
  perpendicular to b0 from e1, the frame's X axis projected on that plane
  (its Y axis when b0 is within 0.06 degrees of X), towards e2 = b0 x e1.
  For b0 = Z these are the usual spherical angles. The wave normal of a
  linearly polarised wave (Im S = 0) is undefined: its angles are noise, and
  NaN both when Im S is exactly 0 (as where there is no power at all).
- singular values w1 >= w2 >= w3 of the real 6x3 matrix A = [Re S; Im S]
  (Santolik et al. 2003), as the square roots of the eigenvalues of
  A^T A = (Re S)^2 + |n|^2 I - n n^T:
  planarity 1 - sqrt(w3 / w1) (1: the field lies in one plane);
  ellipticity w2 / w1 (the ratio of the axes of the polarisation ellipse: 0
  linear, 1 circular), signed by the sense of rotation about b0: positive
  when the field turns right-handed about b0 (counter-clockwise seen with b0
  pointing at the viewer; in a spectral matrix of X = rfft(x), Im S_01 > 0
  for a right-handed turn about Z), the sign of n . b0.
"""

import numpy as np

_THIRD_TURN = 2.0 * np.pi / 3.0


def _symmetric_eigenvalues(m00, m11, m22, m01, m02, m12):
    """Eigenvalues l1 >= l2 >= l3 of real symmetric 3x3 matrices, in closed form
    (the trigonometric solution of the characteristic cubic), elementwise."""
    q = (m00 + m11 + m22) / 3.0
    a00, a11, a22 = m00 - q, m11 - q, m22 - q
    off = m01 ** 2 + m02 ** 2 + m12 ** 2
    p = np.sqrt((a00 ** 2 + a11 ** 2 + a22 ** 2 + 2.0 * off) / 6.0)
    safe = np.where(p > 0, p, 1.0)
    b00, b11, b22, b01, b02, b12 = a00 / safe, a11 / safe, a22 / safe, m01 / safe, m02 / safe, m12 / safe
    det = b00 * (b11 * b22 - b12 ** 2) - b01 * (b01 * b22 - b12 * b02) + b02 * (b01 * b12 - b11 * b02)
    phi = np.arccos(np.clip(det / 2.0, -1.0, 1.0)) / 3.0
    l1 = q + 2.0 * p * np.cos(phi)
    l3 = q + 2.0 * p * np.cos(phi + _THIRD_TURN)
    l2 = 3.0 * q - l1 - l3
    return l1, l2, l3


def plane_axes(b0):
    """e1, e2 of the plane perpendicular to each unit b0 (..., 3): e1 the frame's X
    projected on it (Y when b0 is too close to X), e2 = b0 x e1."""
    axis = np.zeros_like(b0)
    near_x = np.abs(b0[..., 0]) > 1 - 5e-7
    axis[..., 0] = np.where(near_x, 0.0, 1.0)
    axis[..., 1] = np.where(near_x, 1.0, 0.0)
    e1 = axis - np.sum(axis * b0, axis=-1, keepdims=True) * b0
    e1 /= np.linalg.norm(e1, axis=-1, keepdims=True)
    return e1, np.cross(b0, e1)


def unit(vectors):
    """Vectors (..., 3) scaled to unit length; a zero vector is refused."""
    v = np.asarray(vectors, np.float64)
    norm = np.linalg.norm(v, axis=-1, keepdims=True)
    if not np.all(np.isfinite(norm)) or np.any(norm == 0):
        raise ValueError("a reference direction must be a finite, non-zero vector")
    return v / norm


def parameters(parts, b0):
    """Polarisation parameters of matrices parts (9, ...) about unit b0 (3,) or (g, 3).

    b0 of shape (g, 3) goes with parts of shape (9, g, frequency). Returns a
    dict of arrays of the shape parts[0]: power, degree_of_polarisation,
    ellipticity, wave_normal_polar, wave_normal_azimuth (degrees), planarity.
    """
    s00, s11, s22, r01, r02, r12, i01, i02, i12 = parts
    b0 = np.asarray(b0, np.float64)
    e1, e2 = plane_axes(b0)
    if b0.ndim == 2:
        # one direction per time, for all frequencies
        b0, e1, e2 = b0[:, None, :], e1[:, None, :], e2[:, None, :]
    tr = s00 + s11 + s22
    with np.errstate(invalid="ignore", divide="ignore"):
        tr2 = s00 ** 2 + s11 ** 2 + s22 ** 2 + 2.0 * (r01 ** 2 + r02 ** 2 + r12 ** 2 + i01 ** 2 + i02 ** 2 +
                                                      i12 ** 2)
        dop = np.sqrt(np.clip((3.0 * tr2 - tr ** 2) / (2.0 * tr ** 2), 0.0, 1.0))
        del tr2

        # Means: the axial vector of Im S.
        n0, n1, n2 = i12, -i02, i01
        nn = n0 ** 2 + n1 ** 2 + n2 ** 2
        along = n0 * b0[..., 0] + n1 * b0[..., 1] + n2 * b0[..., 2]
        sense = np.where(along < 0, -1.0, 1.0)
        polar = np.degrees(np.arccos(np.clip(np.abs(along) / np.sqrt(nn), 0.0, 1.0)))
        azimuth = np.degrees(np.arctan2(sense * (n0 * e2[..., 0] + n1 * e2[..., 1] + n2 * e2[..., 2]),
                                        sense * (n0 * e1[..., 0] + n1 * e1[..., 1] + n2 * e1[..., 2])))
        # No wave normal (Im S = 0: no power, or a wave linear to the last bit): no azimuth either,
        # as the polar angle is NaN there (arctan2 of zeros would read as a direction, 0 degrees).
        azimuth = np.where(nn > 0, azimuth, np.nan)
        del along

        # A^T A = (Re S)^2 + |n|^2 I - n n^T; its eigenvalues are w^2.
        m00 = s00 ** 2 + r01 ** 2 + r02 ** 2 + nn - n0 ** 2
        m11 = r01 ** 2 + s11 ** 2 + r12 ** 2 + nn - n1 ** 2
        m22 = r02 ** 2 + r12 ** 2 + s22 ** 2 + nn - n2 ** 2
        m01 = s00 * r01 + r01 * s11 + r02 * r12 - n0 * n1
        m02 = s00 * r02 + r01 * r12 + r02 * s22 - n0 * n2
        m12 = r01 * r02 + s11 * r12 + r12 * s22 - n1 * n2
        l1, l2, l3 = _symmetric_eigenvalues(m00, m11, m22, m01, m02, m12)
        del m00, m11, m22, m01, m02, m12
        l2 = np.clip(l2, 0.0, l1)
        l3 = np.clip(l3, 0.0, l2)
        ellipticity = sense * np.sqrt(l2 / l1)
        planarity = 1.0 - np.sqrt(np.sqrt(l3 / l1))
    return {"power": tr, "degree_of_polarisation": dop, "ellipticity": ellipticity,
            "wave_normal_polar": polar, "wave_normal_azimuth": azimuth, "planarity": planarity}
