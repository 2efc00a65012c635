"""Analysis over the datasets the package opens: power spectra, the wave analysis and the figures."""
