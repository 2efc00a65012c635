"""Analysis over the datasets the package opens: power spectra and the figures."""
