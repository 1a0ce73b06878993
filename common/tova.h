/*
 * Contract with the camera libraries: the streaming library (libtova, with
 * libtovaprof for profiles) and the sensor-control library (liblumenic_ctl).
 *
 * Plain C so that the programs link unchanged against the board's libraries
 * or against the simulated camera in platform/tova.
 */
#ifndef TOVA_H
#define TOVA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque camera handle, written by tova_initialize. */
typedef void *tova_handle_t;

/* Owned by the library; words 1..4 are what the programs read. */
typedef struct SensorProfile {
    int32_t reserved; /* word 0: not read by the programs */
    int32_t width;
    int32_t height;
    int32_t fps;
    int32_t bits;
} SensorProfile;

/* Allocated by the library, owned by the frame callback, which frees
 * data and then the record with free(). */
typedef struct FrameRecord {
    int32_t type;   /* word 0: frame type, what tova_get_frame_size looks at */
    int32_t width;  /* word 1 */
    int32_t height; /* word 2 */
    int32_t format; /* word 3: the frame_format the session asked for */
    void *data;     /* word 4: pixel data */
} FrameRecord;

typedef void (*tova_drop_func)(int32_t arg);
typedef void (*tova_frame_func)(tova_handle_t handle, FrameRecord *frame);

/* Frame formats (StreamConfig.frame_format). */
enum {
    TOVA_FORMAT_MOSAIC8 = 2, /* one byte per pixel, rows of width bytes */
    TOVA_FORMAT_RGB24 = 3,   /* three bytes per pixel: R, G, B */
    TOVA_FORMAT_RAW16 = 6    /* 16-bit little-endian samples */
};

/* Ten consecutive words filled by the program. */
typedef struct StreamConfig {
    int32_t word0;                     /* 2; 16 in snapBayer */
    int32_t word1;                     /* 4 in the viewers, 1 elsewhere */
    tova_drop_func on_camera_drop;     /* word 2 */
    tova_drop_func on_preprocess_drop; /* word 3 */
    tova_frame_func on_frame;          /* word 4 */
    int32_t word5;                     /* 1000000 */
    int32_t word6;                     /* never assigned by the programs */
    int32_t frame_format;              /* word 7 */
    int32_t word8;                     /* 0 */
    float word9;                       /* 2.2 */
} StreamConfig;

/* Tova: results are 0 for success, otherwise an error code. */
int tova_read_profile(const char *path, SensorProfile **profile);
int tova_initialize(tova_handle_t *handle, SensorProfile *profile, StreamConfig *config);
int tova_start_streaming(tova_handle_t handle);
int tova_stop_streaming(tova_handle_t handle);
int tova_flush_event(tova_handle_t handle);
int tova_sync_event(tova_handle_t handle);
int tova_finalize(tova_handle_t handle);
int tova_get_frame_size(FrameRecord *frame, int *len);

/* lumenic: non-zero on success, 0 on failure. The byte read is in the
 * low 8 bits of *byte. */
int __CCIRegRead(tova_handle_t handle, int reg, uint32_t *byte);
int __CCIRegWrite(tova_handle_t handle, int reg, int byte);

#ifdef __cplusplus
}
#endif

#endif
