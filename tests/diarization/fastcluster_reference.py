#!/usr/bin/python3
"""Centroid linkage of the rows in a JSON file, computed by fastcluster.

Usage: fastcluster_reference.py <in.json> <out.json>
in.json holds {"features": [[...], ...]}; out.json gets {"linkage": [[a, b, distance, size], ...]}
in SciPy's layout (rows sorted by distance, clusters numbered by that order).
"""
import json
import sys

import fastcluster
import numpy

features = numpy.array(json.load(open(sys.argv[1]))["features"], dtype=numpy.float64)
linkage = fastcluster.linkage_vector(features, method="centroid", metric="euclidean")
json.dump({"linkage": linkage.tolist()}, open(sys.argv[2], "w"))
