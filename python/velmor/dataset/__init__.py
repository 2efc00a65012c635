"""Result files and their datasets: read_resu / open over the compiled core (its reader, dataset builder and
stitch), the exceptions of reading, and the decoding of the builder's columns into xarray."""
