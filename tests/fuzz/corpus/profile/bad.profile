width = 63
height = 0
fps = -1
scene = moon
  = 
# only a comment
width=64
