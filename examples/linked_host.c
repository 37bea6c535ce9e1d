/* A C host linked against both installed libraries (no dlopen): the three exports and the tracker
 * each on the same photo. Built as README.md's section "Building against the install" shows.
 *
 *   linked_host PHOTO.ppm
 *
 * PHOTO is a binary PPM (P6, 8 bits), upright. The exports get it turned by 180 degrees (so that
 * they see it upright), the tracker as it is. The exports print their diagnostic lines on standard
 * output; this host writes its results to standard error. Exit status 0 when both found a face,
 * 1 when one did not, 2 on a bad argument or an unreadable file. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "facelandmarks.h"
#include "facetracker.h"
#include "ppm_image.h"

/* The exports on the photo turned by 180 degrees: 1 when they found a face. */
static int exportsFindAFace(const uint8_t* rgb, int width, int height) {
  uint8_t* bgra = turnedBgra(rgb, width, height);
  if (bgra == NULL) return 0;
  static float record[FL_RECORD_WORDS];
  Init("linked_host");
  const float score = getNomalizedPoints3d(bgra, width, height, record);
  free(bgra);
  const int found = score != -1.0f && flRecordInt(record, FL_RECORD_FACE_RECT + 2) > 0;
  if (found) {
    fprintf(stderr, "facelandmarks: face score %.3f, face square %d %d %d %d\n", record[FL_RECORD_SCORE],
            flRecordInt(record, FL_RECORD_FACE_RECT), flRecordInt(record, FL_RECORD_FACE_RECT + 1),
            flRecordInt(record, FL_RECORD_FACE_RECT + 2), flRecordInt(record, FL_RECORD_FACE_RECT + 3));
  } else {
    fprintf(stderr, "facelandmarks: no face (result %g)\n", score);
  }
  return found;
}

/* The tracker on the photo as it is, as a still image: 1 when it found a face. */
static int trackerFindsAFace(const uint8_t* rgb, int width, int height) {
  FtOptions options;
  ft_options_default(&options);
  options.still_images = 1;
  /* The photo is upright: no need to search it turned by 90, 180 and 270 degrees as well. */
  options.rotated_detection = 0;
  FtTracker* tracker = NULL;
  FtStatus status = ft_tracker_create(&options, &tracker);
  if (status != FT_OK) {
    fprintf(stderr, "facetracker: cannot create a tracker: %s\n", ft_status_message(status));
    return 0;
  }
  const FtFrame frame = {rgb, width, height, (int64_t)width * 3, FT_PIXEL_RGB, FT_ROWS_TOP_DOWN, 0};
  static FtFace faces[1];
  int32_t count = 0;
  status = ft_tracker_process(tracker, &frame, faces, 1, &count);
  if (status != FT_OK) {
    fprintf(stderr, "facetracker: %s\n", ft_tracker_last_error(tracker));
  } else if (count == 0) {
    fprintf(stderr, "facetracker: no face\n");
  } else {
    const int32_t* nose = NULL;
    int32_t noseCount = 0;
    ft_region_indices(FT_REGION_NOSE, &nose, &noseCount);
    fprintf(stderr, "facetracker: face id %llu, score %.3f, crop centre %.1f %.1f, size %.1f, nose point %.1f %.1f\n",
            (unsigned long long)faces[0].id, faces[0].score, faces[0].crop.center_x, faces[0].crop.center_y,
            faces[0].crop.size, faces[0].points[nose[0]][0], faces[0].points[nose[0]][1]);
  }
  ft_tracker_destroy(tracker);
  return status == FT_OK && count > 0;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s PHOTO.ppm\n", argv[0]);
    return 2;
  }
  int width = 0, height = 0;
  uint8_t* rgb = readPpmRgb(argv[1], &width, &height);
  if (rgb == NULL) {
    fprintf(stderr, "cannot read %s as a binary PPM\n", argv[1]);
    return 2;
  }
  const int exportsFound = exportsFindAFace(rgb, width, height);
  const int trackerFound = trackerFindsAFace(rgb, width, height);
  free(rgb);
  return exportsFound && trackerFound ? 0 : 1;
}
