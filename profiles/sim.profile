# The bundled profile of the simulated camera: a 640 x 480 star field at
# 30 frames a second from an IMX219. See docs/profile.md for every key.
width = 640
height = 480
fps = 30
bits = 10
sensor = IMX219
scene = stars
seed = 1
