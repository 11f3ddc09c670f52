// A small tracked robot on a wooden table, its stepper leads running to a DB-25
// parallel-port plug lying beside it. Rendered by render.sh; units are centimetres.
//
// Declare=Icon=1 renders the robot alone, close up, on a transparent background.

#version 3.7;

#ifndef (Icon) #declare Icon = 0; #end
#ifndef (Fast) #declare Fast = 0; #end

#include "colors.inc"
#include "robot.inc"
#include "db25.inc"

global_settings {
    assumed_gamma 1.0
    max_trace_level 8
    #if (!Fast)
    radiosity {
        pretrace_start 0.08 pretrace_end 0.01
        count 60 nearest_count 6 error_bound 0.9
        recursion_limit 1 low_error_factor 0.6
        gray_threshold 0 brightness 1
        adc_bailout 0.01
    }
    #end
}

// The robot stands a little turned, so the left track, the rear with the
// motors and the top all show at once.
#declare RobotTurn = -6;
#declare RobotPlace = <0, 0, 0>;

#if (Icon)
    camera {
        perspective
        location <-30, 25, -34> * 1.05
        look_at <-1.2, 3.4, 0>
        right x * 1 up y * 1
        angle 34
    }
    background { rgbt <1, 1, 1, 1> }
#else
    camera {
        perspective
        location <-34, 33, -41>
        look_at <-6, 2.2, -2>
        right x * image_width / image_height
        angle 42
        #if (!Fast)
        aperture 1.2 focal_point <-2, 3, -4> blur_samples 24 confidence 0.9 variance 1 / 256
        #end
    }
#end

// A big soft box up and to the left, a weaker one from the right, as in a small studio.
light_source {
    <-60, 90, -40>
    color rgb <1.0, 0.97, 0.92> * 1.25
    area_light x * 50, z * 50, 6, 6 adaptive 1 jitter circular orient
    fade_distance 90 fade_power 1
}
light_source {
    <70, 60, -70>
    color rgb <0.9, 0.95, 1.0> * 0.3
    area_light x * 60, z * 60, 4, 4 adaptive 1 jitter circular orient
    fade_distance 90 fade_power 1
}

#if (!Icon)
    // the table: a light oak top
    plane { y, 0
        texture {
            pigment {
                wood
                turbulence <0.12, 0.12, 0.02> octaves 6 lambda 2.2 omega 0.55
                color_map {
                    [0.00 rgb <0.74, 0.55, 0.34>]
                    [0.50 rgb <0.70, 0.50, 0.30>]
                    [0.72 rgb <0.62, 0.42, 0.24>]
                    [0.80 rgb <0.54, 0.36, 0.19>]
                    [0.86 rgb <0.63, 0.44, 0.26>]
                    [1.00 rgb <0.74, 0.55, 0.34>]
                }
                scale <1.3, 1.3, 30> rotate y * 90 translate <0, -30, 0> rotate x * 1.5
            }
            normal { wood 0.05 turbulence <0.12, 0.12, 0.02> octaves 6 lambda 2.2 omega 0.55 scale <1.3, 1.3, 30> rotate y * 90 translate <0, -30, 0> rotate x * 1.5 }
            finish { ambient 0 diffuse 0.75 specular 0.25 roughness 0.02 reflection { 0.02, 0.06 } }
        }
        texture {
            pigment { granite color_map { [0 rgbt <0.3, 0.2, 0.1, 0.85>] [1 rgbt <1, 1, 1, 1>] } scale <0.5, 0.5, 8> rotate y * 90 }
            finish { ambient 0 diffuse 0.75 }
        }
    }
    // a plain wall not far behind
    plane { z, 55
        texture {
            pigment { rgb <0.80, 0.79, 0.76> }
            normal { granite 0.05 scale 0.5 }
            finish { ambient 0 diffuse 0.8 }
        }
        rotate -y * 18
    }
#end

object { Robot rotate y * RobotTurn translate RobotPlace }

#if (!Icon)
    // the plug lies on the table to the left of the robot, pins toward the viewer
    #declare PlugTurn = 215;
    #declare PlugPlace = <-22, 0, -10>;
    object { Db25Plug rotate y * PlugTurn translate PlugPlace }

    // the round cable from the heat-shrink sleeve to the plug, lying loosely on the table
    #declare CableR = 0.27;
    #declare CableStart = vrotate(BundleEnd + <-1.1, 0, 0>, y * RobotTurn) + RobotPlace;
    #declare CableEnd = vrotate(Db25CableEntry, y * PlugTurn) + PlugPlace;
    #declare CableAway = vrotate(Db25CableEntry + <0, 0, -2>, y * PlugTurn) + PlugPlace;
    sphere_sweep {
        b_spline 8,
        CableStart + vrotate(<1.5, 0.2, 0>, y * RobotTurn), CableR,
        CableStart + <0, 0.1, 0>, CableR,
        vrotate(<-18, CableR, 3>, y * RobotTurn), CableR,
        <-30, CableR, -2>, CableR,
        <-31, CableR, -14>, CableR,
        CableAway + <-1, CableR - Db25Mid, -1>, CableR,
        CableEnd + <0, CableR - Db25Mid, 0>, CableR,
        CableEnd + (CableEnd - CableAway) * 0.3, CableR
        texture {
            pigment { rgb <0.52, 0.53, 0.54> }
            finish { ambient 0 diffuse 0.75 specular 0.3 roughness 0.03 }
        }
    }
#end
