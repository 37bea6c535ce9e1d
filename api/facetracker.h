/*
 * facetracker: faces followed from one video frame to the next.
 *
 * For every frame a tracker reports up to `max_faces` faces, each with an id that stays with the
 * face while it is tracked, the face-presence score, the crop the face-mesh network saw, 478
 * three-dimensional points in pixels of the frame as the host sees it (top-left origin, no turn)
 * and, when asked for, the head's pose. Frame pixel coordinates are pixel indices: the pixel in
 * column i, row j has its centre at x = i, y = j (as OpenCV draws and as image annotations count).
 *
 * Calling order
 *   ft_options_default(&options); set what you need; ft_tracker_create(&options, &tracker);
 *   then ft_tracker_process once per frame; ft_tracker_reset to forget the history where the host
 *   knows that it ends (a new video; the tracker tells a change of shot itself, see cut_threshold);
 *   ft_tracker_destroy at the end.
 *
 * Threads
 *   Each tracker owns its own network sessions and all of its state: two trackers may run on two
 *   threads at once. One tracker must be used by one thread at a time. The library starts no
 *   threads of its own.
 *
 * What a frame costs
 *   A tracked face takes one pass of the face-mesh network a frame. The face detector runs only while
 *   fewer than max_faces faces are tracked: on every frame while none is (and then also on the frame
 *   turned by a quarter, a half or three quarters, one of them a frame, in rotation, while no likely
 *   face waits to be searched), on every detection_interval-th frame while some are. A new face is
 *   searched for in stages. First one fit at the detector's own turn, levelled by its eye line (two
 *   passes), for a less than sure fit checked against a quarter turn either way (two more): a clear
 *   face the right way up is taken up on the frame it is detected. Otherwise the square around the
 *   detection is tried at eight turns and the best fits levelled again (up to 24 more passes), spread
 *   over the following frames: the search for new faces takes at most four passes a frame, or three
 *   and one detector run where a face found far from upright is confirmed by the detector on its own
 *   levelled crop. So no frame costs much more than a still image in the three exports, however long
 *   a search takes. A place where the search found no face is passed over for 4 detector runs, twice
 *   as long each time it fails again. In still-image mode each detection's search runs to its end on
 *   the frame, the most prominent first: one detector run and three passes for each surely upright
 *   face (a less sure first fit goes on to the search over turns), and while fewer than max_faces are
 *   found, the three turned frames; the search over turns for at most two detections per face asked
 *   for. The search stops once max_faces faces are found.
 *
 * Which faces, in which order
 *   Detections are searched the most prominent first: large, near the frame's centre, and whole
 *   (a face cut off by the frame's edge counts less: its side times the square of the share of it
 *   inside the frame, times 1 - 0.5 d, d the distance of its centre from the frame's centre over
 *   half the diagonal). A tracked face keeps its place while it is tracked. Faces are returned
 *   in the order they were taken up (ids count up): the face tracked longest first, faces taken up
 *   on the same frame the most prominent first.
 *
 * Windows
 *   facetracker.dll exports exactly the functions below, __cdecl (FT_CALL), under their plain names;
 *   facetracker.lib is its import library. It needs nothing beyond Windows' own DLLs (kernel32.dll,
 *   msvcrt.dll).
 *
 * Failures
 *   Every call returns an FtStatus. On failure nothing the caller handed over is written, the
 *   tracker keeps its state from before the call and stays usable, and ft_tracker_last_error
 *   says what went wrong. The library prints nothing and no exception leaves it.
 */
#ifndef FACETRACKER_H
#define FACETRACKER_H

#include <stdint.h>

/* FT_CALL: the calling convention, C's own (__cdecl) on Windows. */
#if defined(_WIN32)
#define FT_CALL __cdecl
#if defined(FT_BUILDING_LIBRARY)
#define FT_EXPORT __declspec(dllexport)
#else
#define FT_EXPORT
#endif
#else
#define FT_CALL
#if defined(FT_BUILDING_LIBRARY)
#define FT_EXPORT __attribute__((visibility("default")))
#else
#define FT_EXPORT
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
  FT_POINT_COUNT = 478,        /* 0..467 mesh, 468..472 left iris, 473..477 right iris */
  FT_METRIC_POINT_COUNT = 468, /* the mesh points, in the canonical face's centimetres */
  FT_MAX_FACES = 16            /* the largest max_faces a tracker accepts */
};

typedef enum FtStatus {
  FT_OK = 0,
  FT_ERROR_NULL_ARGUMENT = 1,    /* a pointer that must not be NULL was NULL */
  FT_ERROR_BAD_OPTIONS = 2,      /* an option out of its documented range, or struct_size unknown */
  FT_ERROR_BAD_FRAME_SIZE = 3,   /* width or height <= 0, or the frame's bytes span more than a
                                    process can address (see FtFrame) */
  FT_ERROR_BAD_STRIDE = 4,       /* row stride shorter than one row of pixels */
  FT_ERROR_BAD_PIXEL_FORMAT = 5, /* pixel format or row order not one of the enums below */
  FT_ERROR_TIMESTAMP = 6,        /* timestamp earlier than the previous frame's */
  FT_ERROR_NETWORK = 7,          /* a network could not be loaded or did not run */
  FT_ERROR_INTERNAL = 8,         /* out of memory or another failure inside the library */
  FT_ERROR_CAPACITY = 9          /* face capacity < 0, or faces NULL with a capacity above 0 */
} FtStatus;

typedef enum FtPixelFormat {
  FT_PIXEL_BGRA = 0, /* 4 bytes: blue, green, red, ignored */
  FT_PIXEL_RGBA = 1, /* 4 bytes: red, green, blue, ignored */
  FT_PIXEL_BGR = 2,  /* 3 bytes: blue, green, red (OpenCV's order) */
  FT_PIXEL_RGB = 3   /* 3 bytes: red, green, blue */
} FtPixelFormat;

typedef enum FtRowOrder {
  FT_ROWS_TOP_DOWN = 0,  /* the first row in memory is the top of the picture */
  FT_ROWS_BOTTOM_UP = 1  /* the first row in memory is the bottom (a GL texture read back as it is) */
} FtRowOrder;

/* One frame as the host holds it. Only read, only during ft_tracker_process. Its bytes run from
 * `pixels` (the first row in memory: the picture's top row when top-down, its bottom row when
 * bottom-up) over (height - 1) * stride_bytes + width * bytes per pixel. A frame whose bytes span
 * more than 2^47 (128 TiB, more than a process can address on 64-bit x86 and aarch64 systems; on a
 * 32-bit system more than 2^31 - 1), or would run past the end of the address space from `pixels`,
 * is refused with FT_ERROR_BAD_FRAME_SIZE before a byte is read. */
typedef struct FtFrame {
  const uint8_t* pixels;
  int32_t width;
  int32_t height;
  int64_t stride_bytes;  /* bytes from one row in memory to the next, >= width * bytes per pixel
                            (never negative: a buffer whose first row is the picture's bottom is
                            described with row_order FT_ROWS_BOTTOM_UP) */
  int32_t pixel_format;  /* FtPixelFormat */
  int32_t row_order;     /* FtRowOrder */
  int64_t timestamp_us;  /* microseconds; never earlier than the previous frame's */
} FtFrame;

typedef struct FtOptions {
  uint32_t struct_size;          /* sizeof(FtOptions), or FT_OPTIONS_SIZE_V1; ft_options_default
                                    (ft_options_init) sets it */
  int32_t max_faces;             /* 1..FT_MAX_FACES; default 1 */
  int32_t detection_interval;    /* while 1..max_faces-1 faces are tracked, the detector runs on at
                                    most every n-th frame; >= 1; default 10 */
  float presence_threshold;      /* a tracked face whose presence score falls below it is dropped;
                                    0..1; default 0.5 */
  float same_face_iou;           /* a detection overlapping a tracked face by more than this
                                    intersection over union is that face; 0..1; default 0.5 */
  int32_t still_images;          /* 1: every frame is handled without history (photos): faces are
                                    found afresh, each with a new id, and nothing is smoothed;
                                    default 0 */
  int32_t rotated_detection;     /* 1: the detector also looks at the frame turned by 90, 180 and
                                    270 degrees: in video while no face is tracked and no likely
                                    face waits, one turn per frame in rotation; in still images
                                    while fewer than max_faces faces are found upright; default 1 */
  int32_t smoothing;             /* 1: the reported points are smoothed between frames with a One
                                    Euro filter per coordinate, driven by the timestamps; the next
                                    crop always comes from the unsmoothed points; default 1 */
  float smoothing_min_cutoff;    /* Hz, > 0: the filter's cutoff for a face standing still;
                                    default 0.05 */
  float smoothing_beta;          /* >= 0: how fast the cutoff rises with the speed of a point, in
                                    face sizes per second; default 15 */
  float smoothing_derivative_cutoff; /* Hz, > 0: the cutoff of the speed estimate; default 2 */
  int32_t pose;                  /* 1: head pose for every face; default 1 */
  int32_t metric_points;         /* 1: also the 468 metric points; needs pose 1 (metric_points 1
                                    with pose 0 is refused); default 0 */
  float vertical_fov_degrees;    /* the camera for the pose, (0, 180); default 63 */
  float cut_threshold;           /* a change of shot: a frame whose small grey thumbnail differs from
                                    the previous frame's by more than this (mean absolute difference
                                    of its cells, 0..1 of full scale) starts a new shot, on which
                                    every face gets a new id and its smoothing starts afresh; 0..1,
                                    1 never; default 0.15. Not in the first version of this struct
                                    (FT_OPTIONS_SIZE_V1 bytes): a struct_size of that size leaves it
                                    at its default */
} FtOptions;

/* struct_size of the first version of FtOptions, which ends with vertical_fov_degrees. */
#define FT_OPTIONS_SIZE_V1 56u

/* The square the face-mesh network saw, in frame pixels. */
typedef struct FtCrop {
  float center_x;
  float center_y;
  float size;              /* side of the square */
  float rotation_degrees;  /* the crop's x axis turned from the frame's, positive from +x towards
                              +y (clockwise as seen on screen, since y points down) */
} FtCrop;

/* The head's pose. The camera: a pinhole over the whole frame with the vertical field of view of
 * the options (63 degrees by default), near plane 1, far plane 10,000, screen origin top-left.
 * Camera space: x to the frame's right, y up, z towards the viewer (the camera looks down -z), in
 * centimetres. A camera-space point (X, Y, Z) lands on the frame at pixel
 *   u = width / 2 + (height / 2) * f * X / -Z,   v = height / 2 - (height / 2) * f * Y / -Z,
 * with f = 1 / tan(vertical_fov_degrees / 2); the GL projection is the usual perspective one with
 * that field of view, aspect width / height, near 1, far 10,000.
 * matrix: 4x4, row-major (element [row * 4 + column]), canonical face (centimetres) to camera
 * space; upper 3x3 rotation times scale, translation in the last column (z negative in front of the
 * camera), bottom row 0 0 0 1. Pass it to GL with transpose set. The canonical face: x towards the
 * face's own left, y up, z out of the face through the nose; it looks into the camera when the
 * rotation is the identity.
 * Angles, in degrees, with R = Rz(roll) * Ry(yaw) * Rx(-pitch), each turn about a camera axis:
 *   yaw   -90..90, positive when the face turns to its own left (its nose towards the frame's
 *         right as the host sees the frame);
 *   pitch -180..180, positive when the face looks up;
 *   roll  -180..180, positive when the face leans counterclockwise on screen (the top of the head
 *         towards the frame's left, i.e. towards the face's own right shoulder).
 * Turning the frame counterclockwise in its plane by an angle adds that angle to roll; mirroring
 * the frame left-right negates yaw and roll and keeps pitch. */
typedef struct FtPose {
  int32_t valid;        /* 0 when the fit was refused or pose is off: everything below is 0 */
  float matrix[16];
  float yaw_degrees;
  float pitch_degrees;
  float roll_degrees;
} FtPose;

typedef struct FtFace {
  uint64_t id;                        /* >= 1; kept while tracked, never reused by this tracker */
  float score;                        /* face-presence score of the latest landmark pass, 0..1 */
  FtCrop crop;
  float points[FT_POINT_COUNT][3];    /* x, y in frame pixels; z in the same scale as x */
  FtPose pose;
  int32_t has_metric_points;
  float metric_points[FT_METRIC_POINT_COUNT][3];  /* canonical-face centimetres, when asked for:
                                                     the mesh points taken back through the pose,
                                                     so they lie on the canonical face's axes */
} FtFace;

/* The nine region groups, as index tables into the 478 points. */
typedef enum FtRegion {
  FT_REGION_CONTOUR = 0,
  FT_REGION_LEFT_BROW = 1,
  FT_REGION_RIGHT_BROW = 2,
  FT_REGION_LEFT_EYE = 3,
  FT_REGION_RIGHT_EYE = 4,
  FT_REGION_LEFT_EYE_AREA = 5,
  FT_REGION_RIGHT_EYE_AREA = 6,
  FT_REGION_NOSE = 7,
  FT_REGION_LIPS = 8,
  FT_REGION_COUNT = 9
} FtRegion;

typedef struct FtTracker FtTracker;

/* Fills the first struct_size bytes of *options with the defaults and sets options->struct_size
 * to struct_size, which must be sizeof(FtOptions) or FT_OPTIONS_SIZE_V1 (else FT_ERROR_BAD_OPTIONS
 * and nothing is written). Nothing beyond struct_size bytes is touched. options may not be NULL. */
FT_EXPORT FtStatus FT_CALL ft_options_init(FtOptions* options, uint32_t struct_size);

/* Fills every option with its default and sets struct_size: in a program compiled against this
 * header, ft_options_default(&options) is ft_options_init(&options, sizeof(FtOptions)). The
 * library's own function of this name fills FT_OPTIONS_SIZE_V1 bytes, the struct of the first
 * version of this header, for programs compiled against that one (and for hosts that look the
 * name up at run time: they call ft_options_init with their struct's size instead). */
FT_EXPORT FtStatus FT_CALL ft_options_default(FtOptions* options);
#define ft_options_default(options) ft_options_init((options), (uint32_t)sizeof(FtOptions))

/* Creates a tracker with both networks loaded. On failure *tracker is NULL and the status says why
 * (ft_status_message gives the text). */
FT_EXPORT FtStatus FT_CALL ft_tracker_create(const FtOptions* options, FtTracker** tracker);

/* Tracks one frame. faces: room for `capacity` faces (capacity 0 with faces NULL is allowed: the
 * tracker still tracks); *face_count gets the number written, the face tracked longest first (see
 * "Which faces, in which order" above). */
FT_EXPORT FtStatus FT_CALL ft_tracker_process(FtTracker* tracker, const FtFrame* frame, FtFace* faces,
                                              int32_t capacity, int32_t* face_count);

/* Forgets every tracked face and the timestamps; ids go on counting. */
FT_EXPORT FtStatus FT_CALL ft_tracker_reset(FtTracker* tracker);

/* Releases the tracker; NULL is allowed. */
FT_EXPORT void FT_CALL ft_tracker_destroy(FtTracker* tracker);

/* What the tracker's last failed call said, or "" when none failed. Valid until the next call on
 * this tracker. A NULL tracker gives the text of the calling thread's last failed create, valid
 * until its next create; for FT_ERROR_BAD_OPTIONS it names the first option refused, its value and
 * what it may be ("max_faces: value 0 not in range 1 to 16"). */
FT_EXPORT const char* FT_CALL ft_tracker_last_error(const FtTracker* tracker);

/* A fixed text for a status; any other number gives "unknown status". */
FT_EXPORT const char* FT_CALL ft_status_message(FtStatus status);

/* The point numbers of a region group; *indices stays valid for the life of the library. Any
 * other number as region gives FT_ERROR_BAD_OPTIONS, a NULL pointer FT_ERROR_NULL_ARGUMENT. */
FT_EXPORT FtStatus FT_CALL ft_region_indices(FtRegion region, const int32_t** indices, int32_t* count);

#ifdef __cplusplus
}
#endif

#endif /* FACETRACKER_H */
