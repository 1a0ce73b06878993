width = 0x40
height = 48 # trailing
fail.stop = 0xffffffff
drift = 1e308,-nan
seed = 99999999999999999999
