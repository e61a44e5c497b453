#!/usr/bin/env bash
echo "fuzz: no fuzz targets yet" >&2; exit 1
