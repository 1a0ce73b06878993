# The demo's sky: the bundled 640 x 480 star field from an IMX219, drifting
# slowly (a fifth of a pixel right and a tenth down each frame, 6 and 3
# pixels a second), so that a box dragged around a star in glance5 is seen
# following it for more than a minute.
width = 640
height = 480
fps = 30
bits = 10
sensor = IMX219
scene = stars
seed = 1
drift = 0.2,0.1
