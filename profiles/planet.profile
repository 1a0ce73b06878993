# A planet through a turbulent sky, for lucky imaging: a banded, limb-darkened
# disk with two moons in the middle of a 640 x 480 frame, every frame blurred
# by a Gaussian of sigma 0.5 to 3 pixels and moved by up to half a pixel.
# At 60 frames a second a burst of 200 frames (reelCap ... 200 ...) takes
# under 4 s. Add `seeing_log = FILE` to keep each frame's true seeing.
width = 640
height = 480
fps = 60
bits = 10
sensor = IMX219
scene = planet
seed = 3
seeing = 0.5, 3, 0.5
