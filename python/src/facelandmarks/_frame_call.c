/*
 * One frame through ft_tracker_process, from the numpy image to the Face objects, in one call.
 *
 * Why this is C and not ctypes: the tracker's networks run for milliseconds and leave none of the
 * interpreter's, numpy's or ctypes' own code and data in the caches, so every Python step of a
 * frame runs cold. Done in Python, the frame's description and the result views cost tens of
 * microseconds per frame that way, ten times what the same steps cost when warm. Here the image's
 * layout is read from the array's fields, the result buffer is one allocation, and the views and
 * faces are made directly, which touches a fraction of that memory.
 *
 * The tracker library itself is still loaded by ctypes from the package's own directory;
 * tracker.py hands over the address of its ft_tracker_process, so nothing here links to it.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "facetracker.h"

typedef FtStatus (*ProcessFunction)(FtTracker*, const FtFrame*, FtFace*, int32_t, int32_t*);

/* What tracker.py sets once: the classes of the faces handed out. */
static PyObject* face_type = NULL;
static PyObject* crop_type = NULL;
static PyObject* pose_type = NULL;

/* Returned instead of faces: the frame needs Python's checks (it is no packed uint8 H x W x 3|4
 * ndarray), or the tracker is closed or used from another thread. */
#define NEEDS_PYTHON Py_RETURN_NONE

static PyObject* set_types(PyObject* module, PyObject* const* arguments, Py_ssize_t count) {
  (void)module;
  if (count != 3) {
    PyErr_SetString(PyExc_TypeError, "set_types(Face, Crop, Pose)");
    return NULL;
  }
  PyObject** slots[3] = {&face_type, &crop_type, &pose_type};
  for (int i = 0; i < 3; ++i) {
    if (!PyType_Check(arguments[i])) {
      PyErr_SetString(PyExc_TypeError, "set_types takes classes");
      return NULL;
    }
    Py_INCREF(arguments[i]);
    Py_XSETREF(*slots[i], arguments[i]);
  }
  Py_RETURN_NONE;
}

/* The result buffer of one frame: freed when the last view of it goes. */
static void free_results(PyObject* capsule) { PyMem_Free(PyCapsule_GetPointer(capsule, "facelandmarks.results")); }

/* A float32 array over `data`, kept alive by `owner`. */
static PyObject* float_view(PyObject* owner, void* data, int dimensions, npy_intp* shape) {
  PyObject* view = PyArray_New(&PyArray_Type, dimensions, shape, NPY_FLOAT32, NULL, data, 0, NPY_ARRAY_CARRAY, NULL);
  if (view == NULL) return NULL;
  Py_INCREF(owner);
  if (PyArray_SetBaseObject((PyArrayObject*)view, owner) < 0) {
    Py_DECREF(view);
    return NULL;
  }
  return view;
}

/* tuple.__new__(named_tuple_type, items): a named tuple without running its Python __new__. */
static PyObject* named_tuple(PyObject* type, PyObject* items) {
  if (items == NULL) return NULL;
  PyObject* packed = PyTuple_Pack(1, items);
  Py_DECREF(items);
  if (packed == NULL) return NULL;
  PyObject* made = PyTuple_Type.tp_new((PyTypeObject*)type, packed, NULL);
  Py_DECREF(packed);
  return made;
}

static PyObject* make_face(PyObject* owner, FtFace* face) {
  static npy_intp points_shape[2] = {FT_POINT_COUNT, 3};
  static npy_intp matrix_shape[2] = {4, 4};
  static npy_intp metric_shape[2] = {FT_METRIC_POINT_COUNT, 3};
  PyObject* parts[6] = {NULL, NULL, NULL, NULL, NULL, NULL};
  PyObject* made = NULL;
  parts[0] = PyLong_FromUnsignedLongLong(face->id);
  parts[1] = PyFloat_FromDouble(face->score);
  parts[2] = named_tuple(crop_type, Py_BuildValue("(dddd)", (double)face->crop.center_x, (double)face->crop.center_y,
                                                  (double)face->crop.size, (double)face->crop.rotation_degrees));
  parts[3] = float_view(owner, face->points, 2, points_shape);
  if (face->pose.valid) {
    PyObject* matrix = float_view(owner, face->pose.matrix, 2, matrix_shape);
    parts[4] = matrix == NULL ? NULL
                              : named_tuple(pose_type, Py_BuildValue("(Nddd)", matrix, (double)face->pose.yaw_degrees,
                                                                     (double)face->pose.pitch_degrees,
                                                                     (double)face->pose.roll_degrees));
  } else {
    Py_INCREF(Py_None);
    parts[4] = Py_None;
  }
  if (face->has_metric_points) {
    parts[5] = float_view(owner, face->metric_points, 2, metric_shape);
  } else {
    Py_INCREF(Py_None);
    parts[5] = Py_None;
  }
  for (int i = 0; i < 6; ++i) {
    if (parts[i] == NULL) goto done;
  }
  made = PyObject_Vectorcall(face_type, parts, 6, NULL);
done:
  for (int i = 0; i < 6; ++i) Py_XDECREF(parts[i]);
  return made;
}

/* The frame as the tracker reads it, or 0 when its layout is not one the tracker reads in place
 * (the pixels within a row must lie packed; rows may lie any distance apart, in either order). */
static int describe_frame(PyObject* object, int rgb, FtFrame* frame) {
  if (!PyArray_Check(object)) return 0;
  PyArrayObject* array = (PyArrayObject*)object;
  if (PyArray_TYPE(array) != NPY_UINT8 || PyArray_NDIM(array) != 3) return 0;
  const npy_intp* shape = PyArray_DIMS(array);
  const npy_intp* steps = PyArray_STRIDES(array);
  const npy_intp height = shape[0], width = shape[1], channels = shape[2];
  if (height <= 0 || width <= 0 || (channels != 3 && channels != 4)) return 0;
  if (height > INT32_MAX || width > INT32_MAX) return 0;
  const npy_intp row_step = steps[0];
  if (steps[2] != 1 || steps[1] != channels || (row_step < 0 ? -row_step : row_step) < width * channels) return 0;
  frame->width = (int32_t)width;
  frame->height = (int32_t)height;
  frame->pixel_format = channels == 3 ? (rgb ? FT_PIXEL_RGB : FT_PIXEL_BGR) : (rgb ? FT_PIXEL_RGBA : FT_PIXEL_BGRA);
  const uint8_t* first = (const uint8_t*)PyArray_DATA(array);
  if (row_step > 0) {
    frame->pixels = first;
    frame->stride_bytes = row_step;
    frame->row_order = FT_ROWS_TOP_DOWN;
  } else {
    /* The picture's top row lies last in memory: hand over the bottom row first. */
    frame->pixels = first + row_step * (height - 1);
    frame->stride_bytes = -row_step;
    frame->row_order = FT_ROWS_BOTTOM_UP;
  }
  return 1;
}

/* track(process, handle, owner_thread, capacity, frame, rgb, timestamp_us)
 * -> list of Face (the call succeeded), int (the FtStatus it failed with), or None (Python must
 * look at the frame, or the tracker is closed or not this thread's). handle is None once closed. */
static PyObject* track(PyObject* module, PyObject* const* arguments, Py_ssize_t count) {
  (void)module;
  if (count != 7 || face_type == NULL) {
    PyErr_SetString(PyExc_TypeError, "track(process, handle, owner_thread, capacity, frame, rgb, timestamp_us)");
    return NULL;
  }
  if (arguments[1] == Py_None || PyLong_AsUnsignedLong(arguments[2]) != PyThread_get_thread_ident()) {
    if (PyErr_Occurred()) return NULL;
    NEEDS_PYTHON;
  }
  const int rgb = PyObject_IsTrue(arguments[5]);
  if (rgb < 0) return NULL;
  FtFrame frame;
  if (!describe_frame(arguments[4], rgb, &frame)) NEEDS_PYTHON;
  frame.timestamp_us = PyLong_AsLongLong(arguments[6]);
  if (frame.timestamp_us == -1 && PyErr_Occurred()) return NULL;
  ProcessFunction process = (ProcessFunction)PyLong_AsVoidPtr(arguments[0]);
  FtTracker* tracker = (FtTracker*)PyLong_AsVoidPtr(arguments[1]);
  const long capacity = PyLong_AsLong(arguments[3]);
  if (PyErr_Occurred()) return NULL;
  if (capacity < 1 || capacity > FT_MAX_FACES) {
    PyErr_SetString(PyExc_ValueError, "capacity out of range");
    return NULL;
  }

  /* Fresh for every frame: the faces handed out are views of it and stay valid after the next.
   * Only the faces the tracker writes are read, so it is not cleared. */
  FtFace* results = (FtFace*)PyMem_Malloc((size_t)capacity * sizeof(FtFace));
  if (results == NULL) return PyErr_NoMemory();
  PyObject* owner = PyCapsule_New(results, "facelandmarks.results", free_results);
  if (owner == NULL) {
    PyMem_Free(results);
    return NULL;
  }
  int32_t written = 0;
  FtStatus status;
  Py_BEGIN_ALLOW_THREADS
  status = process(tracker, &frame, results, (int32_t)capacity, &written);
  Py_END_ALLOW_THREADS
  if (status != FT_OK) {
    Py_DECREF(owner);
    return PyLong_FromLong((long)status);
  }
  PyObject* faces = PyList_New(written);
  if (faces != NULL) {
    for (int32_t i = 0; i < written; ++i) {
      PyObject* face = make_face(owner, &results[i]);
      if (face == NULL) {
        Py_CLEAR(faces);
        break;
      }
      PyList_SET_ITEM(faces, i, face);
    }
  }
  Py_DECREF(owner);
  return faces;
}

static PyMethodDef methods[] = {
    {"set_types", (PyCFunction)(void (*)(void))set_types, METH_FASTCALL, "set_types(Face, Crop, Pose): the classes made"},
    {"track", (PyCFunction)(void (*)(void))track, METH_FASTCALL,
     "track(process, handle, owner_thread, capacity, frame, rgb, timestamp_us): one frame through the tracker"},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "facelandmarks._frame_call", "One tracker frame from numpy image to faces, in C.", -1,
    methods, NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit__frame_call(void) {
  import_array();
  return PyModule_Create(&module_definition);
}
