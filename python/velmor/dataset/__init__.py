"""Result files and their datasets: the text taken apart, the times, the export's layout, the stitch of two
runs, and read_resu / open over them."""
