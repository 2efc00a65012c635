"""The batch runner (velmor.run), the jobs of the archive workflow and the archive summary: answers from
the L1 file, the program run with a time limit, outcomes, provenance and run records. Imports neither xarray
nor matplotlib."""
