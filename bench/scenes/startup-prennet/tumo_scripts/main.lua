-- Start-up: a trivial game that quits once its first frame is presented.
video.init(800, 600, "startup")
local frames = 0
local game = {}
function game.update() return true end
function game.render()
	video.draw_rect(img, 0, vec2(10, 10))
	frames = frames + 1
	return frames < 2
end
img = tex.load("bunny.png")
states.register("game", game)
states.push("game")
