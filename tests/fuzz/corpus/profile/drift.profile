# The demo's sky: the bundled 640 x 480 star field from an IMX219, drifting
# slowly (half a pixel right and a quarter pixel down each frame), so that
# a box dragged around a star in glance5 is seen following it.
width = 640
height = 480
fps = 30
bits = 10
sensor = IMX219
scene = stars
seed = 1
drift = 0.5,0.25
