#!/usr/bin/python3
"""Variational-Bayes clustering (VBx) of independent PLDA feature rows, in numpy.

Usage: vbx_reference.py <in.json> <out.json>
in.json: {"X": T×D rows, "labels": initial labels, "psi": D variances, "Fa", "Fb",
          "maxIterations", "epsilon", "smoothing"}
out.json: {"gamma": T×S, "pi": S, "elbos": [...]}

The model: each speaker s has a latent mean y_s ~ N(0, I) in a space where the features of
speaker s are x ~ N(sqrt(phi) * y_s, I). Responsibilities gamma (rows × speakers) and speaker
priors pi are updated by mean-field variational Bayes, with the acoustic likelihoods scaled by
Fa and the speaker-model regularisation by Fb. The initial one-hot labels are softened by a
softmax of the scaled rows before the first iteration.
"""
import json
import sys

import numpy as np

args = json.load(open(sys.argv[1]))
X = np.array(args["X"], dtype=np.float64)
T, D = X.shape
labels = args["labels"]
S = max(1, len(set(labels)))
Fa, Fb = args["Fa"], args["Fb"]
phi = np.array(args["psi"], dtype=np.float64)
if phi.shape[0] != D:
    phi = np.ones(D)
phi = np.maximum(phi, 1e-12)

# Initial responsibilities: one-hot on the (clamped) label, or uniform without labels.
if labels:
    gamma = np.zeros((T, S))
    for t, label in enumerate(labels):
        gamma[t, min(max(label, 0), S - 1)] = 1.0
else:
    gamma = np.full((T, S), 1.0 / S)


def softmax_rows(a):
    a = a - a.max(axis=1, keepdims=True)
    e = np.exp(a)
    return e / e.sum(axis=1, keepdims=True)


s0 = args["smoothing"]
if s0 >= 0:
    gamma = softmax_rows(s0 * gamma)
gamma = gamma / gamma.sum(axis=1, keepdims=True)
pi = np.full(S, 1.0 / S)

# Features in the whitened speaker space and the per-row constant of the Gaussian likelihood.
rho = X * np.sqrt(phi)
G = -0.5 * (np.sum(X ** 2, axis=1) + D * np.log(2 * np.pi))

elbos = []
for i in range(args["maxIterations"]):
    counts = gamma.sum(axis=0)
    # Posterior of each speaker's latent mean: precision 1 + (Fa/Fb)·n_s·phi per dimension.
    inv_L = 1.0 / (1.0 + (Fa / Fb) * counts[:, None] * phi[None, :])
    alpha = (Fa / Fb) * inv_L * (gamma.T @ rho)
    # Expected log-likelihood of every row under every speaker.
    log_p = Fa * (rho @ alpha.T - 0.5 * ((inv_L + alpha ** 2) @ phi) + G[:, None])
    lw = np.log(np.maximum(pi, 1e-8))
    a = log_p + lw
    m = a.max(axis=1, keepdims=True)
    log_norm = (m + np.log(np.exp(a - m).sum(axis=1, keepdims=True)))[:, 0]
    gamma = np.exp(a - log_norm[:, None])
    pi = gamma.sum(axis=0)
    pi = pi / pi.sum()
    # Lower bound: data term plus the KL divergence of the speaker posteriors from the prior.
    elbo = log_norm.sum() + Fb * 0.5 * np.sum(np.log(inv_L) - inv_L - alpha ** 2 + 1)
    elbos.append(float(elbo))
    if i > 0 and abs(elbos[-1] - elbos[-2]) < args["epsilon"]:
        break

json.dump({"gamma": gamma.tolist(), "pi": pi.tolist(), "elbos": elbos}, open(sys.argv[2], "w"))
